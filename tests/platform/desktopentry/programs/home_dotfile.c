/* Keeps its settings in a file of the home's own, as older programs do. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char* home = getenv("HOME");
    printf("%s%s\n", home ? home : "", "/.fixturerc");
    puts("reads ~/.fixturerc and $HOME/.fixture-history, never ~/.icons");
    return 0;
}
