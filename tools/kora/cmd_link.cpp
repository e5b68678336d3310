// kora identify | dir | retrieve | drying-log: the instrument on a serial device or on USB.
#include "Commands.h"
#include "LinkSession.h"

#include "CodePage.h"
#include "KORADevice.h"
#include "Messages.h"
#include "Options.h"
#include "TestTransfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// The download folder is looked at before the instrument is asked for anything.
bool FolderMissing(const char* command, const std::string& folder) {
    struct stat st {};
    // An empty folder name stands for the current directory. stat follows symbolic links, so a
    // link to a directory is accepted, while an ordinary file of that name is reported like a
    // missing folder.
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    std::fprintf(stderr, "kora %s: there is no folder %s\n", command, folder.c_str());
    return true;
}

// Parses the common link options and those the command allows; false after printing why.
bool parseArgs(const char* command, const Args& args, LinkOptions& o, bool transferOptions, bool numbers,
               bool texts = false) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the current one and moves the shared index onto it, so the
        // loop's own step then passes over it. `a` still refers to the option, which lets the
        // message name it.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kora %s: %s needs a value\n", command, a.c_str());
                return false;
            }
            out = args[++i];
            return true;
        };
        bool ok = true;
        // Two answers come back: the return value says whether the argument was a link option at
        // all, `ok` whether it was accepted. Nothing is printed here on a refusal. An option the
        // command does not allow matches none of the branches below and ends as an unknown
        // argument.
        if (ParseLinkOption(command, args, i, o, ok)) {
            if (!ok) return false;
        } else if (transferOptions && a == "--folder") {
            if (!value(o.folder)) return false;
        } else if (transferOptions && a == "--yes") {
            o.yes = true;
        } else if (texts && a == "--codepage") {
            if (!value(o.codePage)) return false;
        } else if (numbers && a == "--prefix") {
            if (!value(o.prefix)) return false;
        } else if (numbers && !a.empty() && a[0] != '-') {
            int n = 0;
            // Only the upper end needs a test, because an argument with a leading '-' never
            // reaches this branch. So 999 passes and 1000 is refused. Numbers keep their order,
            // and repeated ones are kept.
            if (!parseInt(a, n) || n > 999) {
                std::fprintf(stderr, "kora %s: '%s' is not a stored test number (0 to 999)\n", command,
                             a.c_str());
                return false;
            }
            o.numbers.push_back(n);
        } else {
            std::fprintf(stderr, "kora %s: unknown argument '%s'\n", command, a.c_str());
            return false;
        }
    }
    // Runs after the loop, when the options can be judged together whatever order they came in.
    if (!CheckLinkOptions(command, o)) return false;
    if (numbers && o.numbers.empty()) {
        std::fprintf(stderr, "kora %s: name at least one stored test number (see kora dir)\n", command);
        return false;
    }
    return true;
}

OverwriteAnswer askOnTerminal(const std::string& question, bool yes, CliSink& sink) {
    // Asked only on a terminal: without one the transfer keeps existing files (m_keepExisting).
    if (yes) return OverwriteAnswer::Yes;
    // Ends the progress display before the question is written to the terminal.
    sink.endProgress();
    for (;;) {
        std::fprintf(stderr, "%s? [y]es, [n]o, [c]ancel: ", question.c_str());
        char line[32];
        // End of input or a read error counts as cancel; without this the loop would ask for ever.
        // Only the first character of an answer matters, and an empty line or another letter
        // brings the question again.
        if (!std::fgets(line, sizeof line, stdin)) return OverwriteAnswer::Cancel;
        if (line[0] == 'y' || line[0] == 'Y') return OverwriteAnswer::Yes;
        if (line[0] == 'n' || line[0] == 'N') return OverwriteAnswer::No;
        if (line[0] == 'c' || line[0] == 'C') return OverwriteAnswer::Cancel;
    }
}

// "Test 3 (2 of 5): Transferred 4096 bytes, 11.2 kB/s, 80%"
std::string progressLine(const TestTransfer& t, bool started) {
    // Builds the text from the transfer's current fields. The position in the batch is added only
    // when there is more than one test.
    std::string line = t.m_numberText == "Dynamic" ? t.m_numberText : "Test " + t.m_numberText;
    if (t.m_count > 1) line += " (" + std::to_string(t.m_index) + " of " + std::to_string(t.m_count) + ")";
    line += ": ";
    if (started || t.m_statusText.empty()) return line + "waiting";
    line += t.m_statusText;
    char extra[64] = "";
    // The hint about Ctrl+C takes the place of the figures. A percentage needs a known total,
    // which also keeps the division away from zero: 4096 of 5120 bytes gives 80%, and 4095 gives
    // 79%, because the fraction is cut off. A rate of 11200 is shown as 11.2 kB/s.
    if (t.m_waitingForQuiet)
        std::snprintf(extra, sizeof extra, "; Ctrl+C again to stop waiting");
    else if (t.m_expected > 0)
        std::snprintf(extra, sizeof extra, ", %.1f kB/s, %d%%", t.m_rate / 1000,
                      int(100.0 * double(t.m_received) / double(t.m_expected)));
    else if (t.m_rate > 0)
        std::snprintf(extra, sizeof extra, ", %.1f kB/s", t.m_rate / 1000);
    return line + extra;
}

// Must be called before the transfer is run. The callbacks hold references to the transfer and the
// session, so both have to outlive the run; `yes` is copied because the parameter is gone once
// this function returns.
void wireTransfer(TestTransfer& t, Session& s, bool yes) {
    // The first call for a test announces its number; the later ones carry its byte count.
    t.onStatus = [&t, &s, number = std::string("-")]() mutable {
        // The lambda remembers the last number text between calls, and a change marks the start of
        // another test. The initial "-" makes the first call count as a change.
        const bool started = t.m_numberText != number;
        number = t.m_numberText;
        s.sink.progress(progressLine(t, started));
    };
    t.askOverwrite = [&s, yes](const std::string& q) { return askOnTerminal(q, yes, s.sink); };
    // Without a terminal to ask on, an existing file stays unless --yes says otherwise.
    t.m_keepExisting = !yes && !isatty(STDIN_FILENO);
    SetInterruptTarget(&t);
}

// Lists the files written and kept; the exit code of the command.
int reportWritten(const TestTransfer& t, CliSink& sink, std::size_t wanted) {
    // Undoes the registration made in wireTransfer while the transfer still exists; afterwards an
    // interrupt would otherwise be passed to a destroyed object.
    SetInterruptTarget(nullptr);
    sink.endProgress();
    // Only the names of written files go to stdout, one per line, so a script can read them; all
    // remarks go to stderr.
    for (const std::string& f : t.m_written)
        std::printf("%s\n", f.c_str());
    for (const std::string& f : t.m_kept)
        std::fprintf(stderr, "kora: kept the existing %s (use --yes to replace it)\n", f.c_str());
    for (const std::string& f : t.m_writtenWithoutEndMark)
        std::fprintf(stderr,
                     "kora: the transfer of %s ended without its end mark; it was saved as received\n",
                     f.c_str());
    // 130 is the shell's usual status for a program ended by Ctrl+C (128 + 2). It is tested before
    // the count, so an interrupted command reports it even when files were written.
    if (InterruptCount()) return 130;
    // Kept files do not count as written: with three tests asked for, two written and one kept,
    // the status is 1.
    return t.m_written.size() == wanted ? 0 : 1;
}
} // namespace

int CmdIdentify(const Args& args) {
    LinkOptions o;
    if (!parseArgs("identify", args, o, false, false)) return 2;
    Session s(o);
    if (!s.device->EnsureConnected(true)) {
        explainUsb(s);
        return 1;
    }
    const KORADevice& d = *s.device;
    if (d.m_version.empty()) { // on USB any answer to the wake-up connects
        std::fprintf(stderr,
                     "kora: the instrument on %s answered the wake-up but its version could not be read\n",
                     s.linkText().c_str());
        return 1;
    }
    std::printf("link:     %s\n", s.linkText().c_str());
    std::printf("version:  %s\n", d.m_version.c_str());
    std::printf("model:    %s\n", familyText(d).c_str());
    std::printf("current:  up to %d A\n", d.m_maxCurrent);
    return 0;
}

int CmdDir(const Args& args) {
    LinkOptions o;
    if (!parseArgs("dir", args, o, false, false, true)) return 2;
    std::string codePage;
    // Resolved before the session is created, so a wrong code page name ends the command without
    // any exchange with the instrument.
    if (!ResolveCodePage("dir", o.codePage, codePage)) return 2;
    Session s(o);
    if (!s.device->GetDirectory()) {
        explainUsb(s);
        if (!s.device->m_dirFailure.empty())
            std::fprintf(stderr, "kora: the directory could not be read: %s\n",
                         s.device->m_dirFailure.c_str());
        return 1;
    }
    // Padded by characters, not bytes: texts in the code page become UTF-8 for the terminal.
    auto column = [&codePage](const std::string& text, std::size_t width) {
        // Converted first, since the width has to be counted in the text that is printed. Bytes of
        // the form 10xxxxxx continue a UTF-8 character and are not counted: "Zürich" has 7 bytes
        // but 6 characters, so a width of 20 adds 14 spaces. Longer texts are not cut and push the
        // rest of the row to the right.
        std::string out = CodePageToUtf8(text, codePage);
        std::size_t characters = 0;
        for (unsigned char c : out)
            characters += (c & 0xC0) != 0x80;
        if (characters < width) out.append(width - characters, ' ');
        return out;
    };
    std::printf("%-8s %-26s %-19s %-30s %-20s %s\n", "Test", "Type", "Date", "Company", "Station", "Circuit");
    for (const DirEntry& e : s.device->m_dir)
        std::printf("%04d     %s %s %s %s %s\n", e.number, column(e.type, 26).c_str(),
                    column(e.date, 19).c_str(), column(e.company, 30).c_str(), column(e.station, 20).c_str(),
                    column(e.circuit, 0).c_str());
    std::printf("%d test%s stored in %s\n", s.device->m_dirCount, s.device->m_dirCount == 1 ? "" : "s",
                s.device->m_version.c_str());
    return 0;
}

// Arguments, prefix and folder are checked before the session is created. A bad prefix is a usage
// error (2), a missing folder a failure (1).
int CmdRetrieve(const Args& args) {
    LinkOptions o;
    if (!parseArgs("retrieve", args, o, true, true)) return 2;
    if (!TestTransfer::IsFileNamePrefix(o.prefix)) {
        std::fprintf(stderr, "kora retrieve: --prefix is the start of a file name and cannot contain '/' "
                             "(--folder names the folder)\n");
        return 2;
    }
    if (FolderMissing("retrieve", o.folder)) return 1;
    Session s(o);
    // Declared after the session, so it is destroyed before the device it works on.
    TestTransfer t(*s.device);
    wireTransfer(t, s, o.yes);
    t.m_prefix = o.prefix;
    t.m_numbers = o.numbers;
    t.RunStoredTests(o.folder);
    // The USB explanation is given only when the run left no file, written or kept.
    if (t.m_written.empty() && t.m_kept.empty()) explainUsb(s);
    return reportWritten(t, s.sink, o.numbers.size());
}

// The same course as CmdRetrieve, but it accepts neither test numbers nor a prefix and expects
// exactly one file.
int CmdDryingLog(const Args& args) {
    LinkOptions o;
    if (!parseArgs("drying-log", args, o, true, false)) return 2;
    if (FolderMissing("drying-log", o.folder)) return 1;
    Session s(o);
    TestTransfer t(*s.device);
    wireTransfer(t, s, o.yes);
    t.RunDryingRun(o.folder);
    if (t.m_written.empty() && t.m_kept.empty()) explainUsb(s);
    return reportWritten(t, s.sink, 1);
}
