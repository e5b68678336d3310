// Each injected fault, switched by option or from a test at any moment.
#include "SimBench.h"

#include <gtest/gtest.h>

#include <cctype>

TEST(SimFaults, ParsedFromTheCommandLineForm) {
    SimFaults f;
    // All ten switches go into the same f, so the checks below also show that parsing one fault
    // leaves those set earlier in place.
    EXPECT_TRUE(ParseSimFault("no-reply=W", f));
    EXPECT_TRUE(ParseSimFault("garbage=*", f));
    EXPECT_TRUE(ParseSimFault("refuse=i,t,T314", f));
    EXPECT_TRUE(ParseSimFault("slow=20", f));
    EXPECT_TRUE(ParseSimFault("long=300", f));
    EXPECT_TRUE(ParseSimFault("not-loaded", f));
    EXPECT_TRUE(ParseSimFault("nul", f));
    EXPECT_TRUE(ParseSimFault("cut", f));
    EXPECT_TRUE(ParseSimFault("drop", f));
    EXPECT_TRUE(ParseSimFault("degauss=timeout", f));
    EXPECT_EQ(f.noReply, "W");
    EXPECT_EQ(f.garbage, "*");
    EXPECT_EQ(f.refuse, "i,t,T314");
    EXPECT_EQ(f.slowByteMs, 20);
    EXPECT_EQ(f.longLines, 300);
    EXPECT_TRUE(f.selectionNotLoaded && f.cutTransfer && f.dropLink);
    // Given without a list of commands, "nul" and "long=300" apply to every command, which is
    // stored as "*".
    EXPECT_EQ(f.nulLines, "*");
    EXPECT_EQ(f.longFor, "*");
    EXPECT_EQ(f.degaussFailure, "timeout");
    for (const char* bad :
         {"", "no-reply", "no-reply=X", "slow=", "slow=-3", "nul=1", "degauss=maybe", "fast"})
        EXPECT_FALSE(ParseSimFault(bad, f)) << bad;
}

TEST(SimFaults, ReplyFaultsHitOnlyTheCommandsNamed) {
    SimBench b("DRX-403");
    SimFaults f;
    f.noReply = "W";
    f.refuse = "i";
    f.garbage = "t";
    b.sim->setFaults(f);
    EXPECT_EQ(b.ask("W"), "");
    EXPECT_EQ(b.ask("i0a"), "ERR 07 COMMAND NOT ACCEPTED\r\n");
    const std::string garbage = b.ask("t01");
    ASSERT_GT(garbage.size(), 2u);
    EXPECT_EQ(garbage.substr(garbage.size() - 2), "\r\n");
    // The top bit puts the first byte outside ASCII, yet the line still ends in CR LF, so a reader
    // waiting for a line end gets one.
    EXPECT_NE(static_cast<unsigned char>(garbage[0]) & 0x80, 0);
    EXPECT_EQ(b.ask("P11"), "\r\n"); // unnamed commands answer as usual
    EXPECT_EQ(b.ask("B\r"), "OK\r\n");
    // A fault switched off mid-session is gone at once.
    b.sim->setFaults({});
    EXPECT_EQ(b.ask("W"), "DRX-403 V3.05\r\n");
    // Cleared first, because setFaults takes the whole set: the refusal of "i" and the garbage for
    // "t" would otherwise come back with the new fault.
    f = {};
    f.noReply = "*";
    b.sim->setFaults(f);
    EXPECT_EQ(b.ask("d"), "");
    EXPECT_EQ(b.ask("L001"), "");
    EXPECT_EQ(b.ask("r"), "");
}

TEST(SimFaults, RefusedSelectionSaysNot) {
    SimBench b("KORA-40");
    SimFaults f;
    f.selectionNotLoaded = true;
    b.sim->setFaults(f);
    EXPECT_EQ(b.ask("L002"), "TEST 002 NOT LOADED\r\n");
    // With no selection and no test run, "r" sends the bare end mark; test 2's data here would
    // mean the failed load had still selected it.
    EXPECT_EQ(b.ask("r"), kEndMark); // nothing was selected

    // The refusal fault must read as a refusal by the PC's rules: "not" in the reply to a
    // selection, no "SURE" to a start.
    f = {};
    f.refuse = "L,T314";
    b.sim->setFaults(f);
    std::string reply = b.ask("L002");
    for (char& c : reply)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(reply.find("not"), std::string::npos) << reply;
    // Current and type are left out of the refusal list so that the test is fully prepared.
    // Without them T314 would lack "SURE" anyway and the check would prove nothing.
    b.ask("i0a");
    b.ask("t03");
    EXPECT_EQ(b.ask("T314").find("SURE"), std::string::npos);
}

TEST(SimFaults, SlowBytesLeaveOneAtATime) {
    SimBench b("KORA-10");
    SimFaults f;
    f.slowByteMs = 20;
    b.sim->setFaults(f);
    // Bytes leave only as the clock advances, and ask() advances nothing.
    EXPECT_EQ(b.ask("W"), "");
    // Five steps of 20 ms at 20 ms a byte release five bytes, "KORA-"; the ten left need another
    // 200 ms.
    b.wait(100, 20);
    EXPECT_EQ(b.take(), "KORA-");
    EXPECT_EQ(b.sim->nextDueMs(), b.clock->nowMs() + 20);
    b.wait(1000, 20);
    EXPECT_EQ(b.take(), "10 V4.12\r\n");
}

TEST(SimFaults, NulBytesInsideLinesReadAsBlanks) {
    SimBench b("KORA-10");
    SimFaults f;
    f.nulLines = "*";
    b.sim->setFaults(f);
    std::string reply = b.ask("W");
    // The length is given because a string built from the bare literal would end at the NUL: 7 + 1
    // + 5 characters and CR LF make 15.
    EXPECT_EQ(reply, std::string("KORA-10\0V4.12\r\n", 15));
    // The literal is split after \0 because the digits of "003" would otherwise be read as part of
    // the octal escape.
    EXPECT_EQ(b.ask("L003"), std::string("TEST\0"
                                         "003 LOADED\r\n",
                                         17));
    EXPECT_EQ(b.ask("i0a"), "\r\n"); // an acknowledgement stays empty
}

TEST(SimFaults, LongLinesOverrunTheProgramsBuffers) {
    SimBench b("DRX-20");
    SimFaults f;
    f.longLines = 300;
    b.sim->setFaults(f);
    const std::string reply = b.ask("W");
    // 300 characters and CR LF: the 12 of the real reply come first, and the filler runs up to
    // index 299.
    ASSERT_EQ(reply.size(), 302u);
    EXPECT_EQ(reply.substr(0, 12), "DRX-20 V2.07");
    EXPECT_EQ(reply[299], '*');
    // An acknowledgement is not padded, since text in reply to a setting means refusal.
    EXPECT_EQ(b.ask("t02"), "\r\n");
}

TEST(SimFaults, TransferCutOffWithoutEndMark) {
    SimBench b("KORA-10");
    SimFaults f;
    f.cutTransfer = true;
    b.sim->setFaults(f);
    b.ask("L001");
    const std::string full = b.sim->transferData(1);
    const std::string got = b.ask("r");
    // Half the size, rounded down, and no end mark. The link itself stays up, unlike with
    // dropLink, so the PC sees only silence.
    EXPECT_EQ(got, full.substr(0, full.size() / 2));
    b.wait(10000);
    EXPECT_EQ(b.take(), "");
    EXPECT_FALSE(b.dropped);
}

TEST(SimFaults, LinkGoesAwayMidTransfer) {
    SimBench b("HPZ10PS2");
    SimFaults f;
    f.dropLink = true;
    b.sim->setFaults(f);
    b.ask("L002");
    const std::string got = b.ask("R");
    EXPECT_TRUE(b.dropped);
    EXPECT_EQ(got, b.sim->transferData(2).substr(0, b.sim->transferData(2).size() / 2));
    const auto log = b.sim->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().event, SimEvent::LinkDropped);
}

TEST(SimFaults, DemagnetisationFailures) {
    for (const char* failure : {"could-not", "timeout"}) {
        SCOPED_TRACE(failure);
        SimBench b("DRX-20");
        SimFaults f;
        f.degaussFailure = failure;
        b.sim->setFaults(f);
        b.ask("g14");
        b.ask("t80");
        b.ask("T314");
        b.ask("Y");
        const std::string word = std::string(failure) == "timeout" ? "DEGAUSS TIMED OUT" : "COULD NOT DE";
        const auto lines = b.waitFor(word);
        ASSERT_FALSE(lines.empty());
        // waitFor also returns when its time limit runs out, so the word itself must be checked.
        // It stops at the first 100 ms step that brings the word, which leaves it in the last
        // line.
        EXPECT_NE(lines.back().find(word), std::string::npos);
        bool complete = false;
        for (const std::string& l : lines)
            complete = complete || l.find("COMPLETE") != std::string::npos;
        EXPECT_FALSE(complete);
        EXPECT_FALSE(b.sim->running());
    }
}
