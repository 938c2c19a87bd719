/* Starts from Lisp it names, as Emacs names "loadup.el" and the folder of its Lisp. */
#include <stdio.h>

int main(int argc, char** argv) {
    (void)argv;
    if (argc > 1) printf("%s/%s\n", VELMAR_FIXTURE_LISP_FOLDER, "fixture-loadup.el");
    return 0;
}
