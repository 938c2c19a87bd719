/* A program whose work is in a library of its own, found through its run path. */
void velmar_fixture_remember(const char* line);

int main(int argc, char** argv) {
    if (argc > 1) velmar_fixture_remember(argv[1]);
    return 0;
}
