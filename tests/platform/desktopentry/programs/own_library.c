/* A library of a program's own that keeps the program's history in the home. */
#include <stdio.h>

void velmar_fixture_remember(const char* line) {
    FILE* history = fopen("~/.fixture-library-history", "a");
    if (history) {
        fputs(line, history);
        fclose(history);
    }
}
