/* A library of a program's making, as a package built beside the program installs it, that keeps
   the program's accounts in a folder of the home named after the library, joined at run time. */
#include <stdio.h>
#include <string.h>

static const char* const accountsFolder = ".velmar_fixture_chat";

int velmar_fixture_chat_accounts(char* path, size_t size, const char* home) {
    return snprintf(path, size, "%s/%s/accounts.xml", home, accountsFolder);
}
