/* Keeps its settings below the XDG configuration folder. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char* folder = getenv("XDG_CONFIG_HOME");
    printf("%s/fixture\n", folder ? folder : "");
    return 0;
}
