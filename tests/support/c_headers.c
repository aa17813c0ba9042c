/* The public C headers compile as strict C. */
#include "kelvunative/applet.h"
#include "kelvunative/datastore.h"

int kelvu_c_headers_compile(void) { return PEMB_OK; }
