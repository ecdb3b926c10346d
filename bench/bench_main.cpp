// bowpad's benchmarks. The module's console lines go to /dev/null (a host reads them through a
// pipe); the results go to the standard output the program was given.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "game_peer.h"
#include "goals.h"
#if defined(BOWPAD_PHONE_BENCH)
#include "phone_baseline.h"
#endif

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], bench::kGamePeerFlag) == 0) {
        return bench::RunGamePeer(argc, argv);
    }
#if defined(BOWPAD_PHONE_BENCH)
    if (argc >= 2 && std::strcmp(argv[1], bench::kPhoneBaselineFlag) == 0)
        return bench::RunPhoneBaseline(argc, argv);
#endif
    unsetenv("DISPLAY");  // the Menu scene's mouse output stays off the desktop
    const int results = dup(STDOUT_FILENO);
    const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(discard, STDOUT_FILENO);
    close(discard);
    __gnu_cxx::stdio_filebuf<char> buffer(results, std::ios::out);
    std::ostream out(&buffer);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Colour only for a terminal: a pipe or file gets plain text.
    benchmark::ConsoleReporter reporter(isatty(results)
                                            ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::PrintGoals(out);
    out.flush();
    benchmark::Shutdown();
    return 0;
}
