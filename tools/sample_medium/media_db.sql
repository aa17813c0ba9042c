-- The sample installation medium's media database "Media_db.db": the media
-- tables with their keys and triggers, and two products.
--
--   PLR-STUDIO  Pelaro Studio: two payloads of its own and the shared
--               runtime; agreements in en_US, de_DE and fr_FR
--   PLR-VIEWER  Pelaro Viewer: one payload of its own and the shared
--               runtime; agreements in en_US and ja_JP
--
-- Each product has a branding resource of type "splash": an SVG image as
-- base64 text.

CREATE TABLE Suites (
  ProductID TEXT NOT NULL,
  group_name TEXT NOT NULL,
  group_family TEXT NOT NULL,
  display_name TEXT NOT NULL,
  PRIMARY KEY (ProductID));

CREATE TABLE SuitePayloads (
  id TEXT NOT NULL,
  ProductID TEXT NOT NULL REFERENCES Suites (ProductID),
  PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),
  PRIMARY KEY (id));

CREATE TABLE Payloads (
  PayloadID TEXT NOT NULL,
  payload_family TEXT NOT NULL,
  payload_name TEXT NOT NULL,
  payload_version TEXT NOT NULL,
  payload_type INTEGER NOT NULL,
  installTime INT,
  PRIMARY KEY (PayloadID));

CREATE TABLE Branding (
  id TEXT NOT NULL,
  ProductID TEXT NOT NULL REFERENCES Suites (ProductID),
  resource_type TEXT NOT NULL,
  resource_data TEXT NOT NULL,
  PRIMARY KEY (id));

CREATE TABLE PayloadData (
  id TEXT NOT NULL,
  PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),
  domain TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT,
  PRIMARY KEY (id));

CREATE TABLE DependencyData (
  id TEXT NOT NULL,
  PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID),
  PayloadIDb TEXT,
  type TEXT NOT NULL,
  product_family TEXT,
  product_name TEXT,
  version TEXT,
  PRIMARY KEY (id));

CREATE TABLE EULA_Files (
  langCode TEXT NOT NULL,
  eula TEXT NOT NULL,
  productID TEXT NOT NULL,
  PRIMARY KEY (productID, langCode));

CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites FOR EACH ROW BEGIN
  DELETE FROM SuitePayloads WHERE ProductID = OLD.ProductID;
  DELETE FROM Branding WHERE ProductID = OLD.ProductID;
END;

CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads FOR EACH ROW BEGIN
  DELETE FROM DependencyData WHERE PayloadID = OLD.PayloadID;
  DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID;
  DELETE FROM SuitePayloads WHERE PayloadID = OLD.PayloadID;
END;

CREATE TRIGGER cti_PayloadData BEFORE INSERT ON PayloadData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'cti_PayloadData: PayloadID is invalid.')
  WHERE NOT EXISTS (SELECT 1 FROM Payloads WHERE PayloadID = NEW.PayloadID);
END;

CREATE TRIGGER ctu_PayloadData BEFORE UPDATE ON PayloadData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'ctu_PayloadData: PayloadID is invalid.')
  WHERE NOT EXISTS (SELECT 1 FROM Payloads WHERE PayloadID = NEW.PayloadID);
END;

CREATE TRIGGER cti_DependencyData BEFORE INSERT ON DependencyData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'cti_DependencyData: PayloadID is invalid.')
  WHERE NOT EXISTS (SELECT 1 FROM Payloads WHERE PayloadID = NEW.PayloadID);
END;

CREATE TRIGGER ctu_DependencyData BEFORE UPDATE ON DependencyData FOR EACH ROW BEGIN
  SELECT RAISE(ABORT, 'ctu_DependencyData: PayloadID is invalid.')
  WHERE NOT EXISTS (SELECT 1 FROM Payloads WHERE PayloadID = NEW.PayloadID);
END;

INSERT INTO Suites VALUES
  ('PLR-STUDIO', 'Pelaro', 'Pelaro Creative', 'Pelaro Studio'),
  ('PLR-VIEWER', 'Pelaro', 'Pelaro Creative', 'Pelaro Viewer');

INSERT INTO Payloads VALUES
  ('{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}', 'PelaroStudio', 'Pelaro Studio Core', '3.0.6', 0, NULL),
  ('{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000002}', 'PelaroStudio', 'Pelaro Studio Brushes', '3.0.6', 1, NULL),
  ('{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000003}', 'PelaroViewer', 'Pelaro Viewer', '2.1.0', 0, NULL),
  ('{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000004}', 'PelaroRuntime', 'Pelaro Shared Runtime', '1.2.0', 2, NULL);

INSERT INTO SuitePayloads VALUES
  ('1', 'PLR-STUDIO', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}'),
  ('2', 'PLR-STUDIO', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000002}'),
  ('3', 'PLR-STUDIO', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000004}'),
  ('4', 'PLR-VIEWER', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000003}'),
  ('5', 'PLR-VIEWER', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000004}');

INSERT INTO PayloadData VALUES
  ('1', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}', '1', 'installSize', '412000000'),
  ('2', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}', '3', 'leid', 'PelaroStudio-3-Mac-GM'),
  ('3', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000003}', '1', 'installSize', '96000000'),
  ('4', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000003}', '3', 'leid', 'PelaroViewer-2-Mac-GM'),
  ('5', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000004}', '1', 'installSize', '38000000');

INSERT INTO DependencyData VALUES
  ('1', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000004}',
   'required', 'PelaroRuntime', 'Pelaro Shared Runtime', '1.2.0'),
  ('2', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000002}', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000001}',
   'required', 'PelaroStudio', 'Pelaro Studio Core', '3.0.6'),
  ('3', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000003}', '{5B0C2E61-7D1A-4C3B-9E1F-2A6F97000004}',
   'required', 'PelaroRuntime', 'Pelaro Shared Runtime', '1.2.0');

INSERT INTO Branding VALUES
  ('1', 'PLR-STUDIO', 'splash',
   'PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI2NCIgaGVpZ2h0PSI2NCI+PHJlY3Qgd2lkdGg9IjY0IiBoZWlnaHQ9IjY0IiByeD0iOCIgZmlsbD0iIzJhNmY5NyIvPjx0ZXh0IHg9IjMyIiB5PSI0MiIgZm9udC1zaXplPSIyOCIgdGV4dC1hbmNob3I9Im1pZGRsZSIgZmlsbD0iI2ZmZiI+UFM8L3RleHQ+PC9zdmc+'),
  ('2', 'PLR-VIEWER', 'splash',
   'PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI2NCIgaGVpZ2h0PSI2NCI+PGNpcmNsZSBjeD0iMzIiIGN5PSIzMiIgcj0iMzAiIGZpbGw9IiNlNzZmNTEiLz48dGV4dCB4PSIzMiIgeT0iNDIiIGZvbnQtc2l6ZT0iMjgiIHRleHQtYW5jaG9yPSJtaWRkbGUiIGZpbGw9IiNmZmYiPlBWPC90ZXh0Pjwvc3ZnPg==');

-- Agreement texts, stored as they are shown. They hold single and double
-- quotes and "%" (also "%s" and "%n") on purpose: they must arrive unchanged
-- wherever they are passed through SQL or a log format.
INSERT INTO EULA_Files VALUES
  ('en_US', 'PELARO STUDIO END-USER LICENSE AGREEMENT. Please read this agreement carefully. By clicking "Accept" you agree to the licensor''s terms. You may install the software on up to 2 computers; refunds cover 100% of the price within 30 days. Placeholders such as %s, %n and %d in this text are printed as they are.', 'PLR-STUDIO'),
  ('de_DE', 'ENDBENUTZER-LIZENZVERTRAG FÜR PELARO STUDIO. Bitte lesen Sie diesen Vertrag sorgfältig. Mit einem Klick auf „Annehmen“ stimmen Sie den Bedingungen des Lizenzgebers zu. Rückerstattung: 100 % des Kaufpreises innerhalb von 30 Tagen.', 'PLR-STUDIO'),
  ('fr_FR', 'CONTRAT DE LICENCE DE L''UTILISATEUR FINAL DE PELARO STUDIO. Veuillez lire attentivement ce contrat. En cliquant sur « Accepter », vous acceptez les conditions du concédant. Remboursement : 100 % du prix sous 30 jours.', 'PLR-STUDIO'),
  ('en_US', 'PELARO VIEWER LICENSE. This free viewer is provided "as is", without warranty of any kind; the licensor''s liability is limited to 100% of the price paid.', 'PLR-VIEWER'),
  ('ja_JP', 'Pelaro Viewer 使用許諾契約書。「同意する」をクリックすると、本契約の条件に同意したものとみなされます。保証は 0% です。', 'PLR-VIEWER');
