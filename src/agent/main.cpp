// marrowgrange-agent entry point (the daemon's start-up is wired in here).
#include <cstdio>

int main() {
    std::printf("marrowgrange-agent %s\n", MG_VERSION);
    return 0;
}
