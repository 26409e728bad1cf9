// skerrow-scan: the harvesting rules as a filter, for scripts, pipelines and large batches.
// Every FILE is scanned with fresh state, exactly as the window's file scan would scan it, and
// each record (the collected addresses, then CR LF) goes to standard output as it is found,
// instead of to the results file.

#include "scanneroptions.h"
#include "scanrun.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A standard stream that the caller closed leaves its descriptor free, and the next file this
// program opens would take it: a record meant for standard output could then land in an
// input file or an internal descriptor. Holding each free one with /dev/null, opened the
// wrong way round, keeps it taken, and using the stream then fails with EBADF as it would
// have had it stayed closed.
void holdClosedStandardStreams()
{
    for (const int descriptor : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            ::open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        }
    }
}

// A reader that stops reading (`skerrow-scan big.txt | head`) ends the scanner by SIGPIPE,
// quietly, as it ends any filter. A parent may have left the signal ignored or blocked; then
// the write would fail with EPIPE and the scanner would complain about a pipe that was closed
// on purpose.
void dieQuietlyOnClosedPipe()
{
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    holdClosedStandardStreams();
    dieQuietlyOnClosedPipe();
    // No QCoreApplication: the scanner needs no event loop, and making one (with every locale
    // category loaded) is a good part of its start-up, which a walk of many small trees or a
    // script that runs it per file pays each time. The system's messages (strerror()) still
    // come in the user's language.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");

    // The arguments stay bytes: a FILE whose name is not UTF-8 is opened by the very bytes given.
    const ParsedCommandLine commandLine
        = parseCommandLine(std::vector<std::string>(argv, argv + argc));
    switch (commandLine.action) {
    case ParsedCommandLine::Action::ShowText: {
        const std::string &text = commandLine.text;
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size()
                && std::fflush(stdout) == 0
            ? Found
            : Trouble;
    }
    case ParsedCommandLine::Action::UsageError: {
        const std::string line = "skerrow-scan: " + commandLine.text + '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        return Trouble;
    }
    case ParsedCommandLine::Action::Scan:
        break;
    }
    return runScans(commandLine.options);
}
