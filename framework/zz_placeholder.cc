// Yields zero on every call, reading no input and changing no state.
int zz_placeholder_framework() { return 0; }
