// Returns 0 and touches no state, so calling it changes nothing.
int zz_placeholder_applet() { return 0; }
