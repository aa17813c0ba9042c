// Takes no arguments, touches no state and always returns 0.
int zz_placeholder_datastore() { return 0; }
