/* A chat program whose work is in a library of its package's making, found by the loader's own
   folders rather than a run path. */
#include <stdio.h>
#include <stdlib.h>

int velmar_fixture_chat_accounts(char* path, size_t size, const char* home);

int main(void) {
    char path[4096];
    velmar_fixture_chat_accounts(path, sizeof path, getenv("HOME") ? getenv("HOME") : "");
    puts(path);
    return 0;
}
