#include <cstring>

int main(int argc, char** argv) {
    // A clone is only ever started with a launch token.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--velmar-launch-token") == 0) return 0;
    }
    return 1;
}
