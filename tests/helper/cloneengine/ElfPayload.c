/* The main executable of the ELF fixture bundles: does nothing and succeeds. */
int main(void) { return 0; }
