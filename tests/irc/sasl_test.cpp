// SASL PLAIN negotiation as a table of conversations: what the server says,
// what the negotiator answers and how it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/message.h"
#include "irc/sasl.h"

namespace kx {
namespace {

using Lines = std::vector<std::string>;
using Outcome = SaslNegotiator::Outcome;

// The negotiator is given parsed messages, so this table fixes what it can rely on. A leading "@"
// tag is skipped, a line may have no prefix, and a prefix may stand alone with an empty command.
// The trailing parameter keeps its blanks exactly: ":a  b " gives "a  b ".
TEST(SaslParse, ServerLinesAreSplitIntoPrefixCommandAndParameters) {
    struct Case {
        std::string line;
        std::string prefix, command;
        Lines params;
    };
    const Case cases[] = {
        {":irc.x CAP * LS :multi-prefix sasl", "irc.x", "CAP", {"*", "LS", "multi-prefix sasl"}},
        {":irc.x CAP * LS * :a b", "irc.x", "CAP", {"*", "LS", "*", "a b"}},
        {"@time=2026 :irc.x 904 nick :SASL authentication failed", "irc.x", "904",
         {"nick", "SASL authentication failed"}},
        {"AUTHENTICATE +", "", "AUTHENTICATE", {"+"}},
        {"PING  :a  b ", "", "PING", {"a  b "}},
        {":only.prefix", "only.prefix", "", {}},
        {"", "", "", {}},
        {"CMD x :", "", "CMD", {"x", ""}},
    };
    for (const Case& c : cases) {
        const IrcMessage l = ParseMessage(c.line);
        EXPECT_EQ(l.prefix, c.prefix) << c.line;
        EXPECT_EQ(l.command, c.command) << c.line;
        // Whole lists are compared, so a missing or an additional empty parameter fails as well:
        // "CMD x :" has two, "x" and "".
        EXPECT_EQ(l.params, c.params) << c.line;
    }
}

TEST(SaslBase64, KnownVectors) {
    // The inputs of 1, 2 and 3 bytes cover both lengths of padding and none. Strings with zero
    // bytes need their length given, or they would end at the first one: 6 + 1 + 6 + 1 + 6 makes
    // 20. The last row has bytes above 127, which go wrong if they are taken as negative numbers.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("jilles\0jilles\0sesame", 20), "amlsbGVzAGppbGxlcwBzZXNhbWU="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out);
}

// One conversation: the server's lines (or "TICK <ms>" for the time passing)
// and everything the negotiator sends, from the start.
struct Conversation {
    const char* name;
    std::string user, password;
    // Fed in order. Each line is answered before the next is read, so the position of a line
    // decides whether it is in turn or ignored.
    Lines server;
    // The full list in order, beginning with what Start sends. An unexpected line fails the row
    // just as a missing one does.
    Lines sent;
    Outcome outcome;
    std::string reason;  // part of the failure reason
};

// The PLAIN message: the identity to act as, the login name and the password, separated by zero
// bytes. The length of 14 is 3 + 1 + 3 + 1 + 6 and must change along with the text, or the payload
// is cut short.
const std::string kPayload = Base64Encode(std::string("bob\0bob\0s3cret", 14));

TEST(SaslNegotiator, Conversations) {
    // Once the server has answered CAP LS, a conversation ends with CAP END whether the login
    // worked or not, because registration waits for it. The rows where the server knows no CAP or
    // registers at once send nothing after CAP LS. A final line after the outcome, such as ":s 904
    // * :late", must not change it.
    const std::vector<Conversation> cases = {
        {"success", "bob", "s3cret",
         {":s CAP * LS :multi-prefix sasl", ":s CAP * ACK :sasl", "AUTHENTICATE +",
          ":s 900 * bob!u@h bob :You are now logged in as bob", ":s 903 * :SASL authentication successful"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + kPayload, "CAP END"},
         Outcome::Succeeded, ""},
        {"multiline LS with mechanisms", "bob", "s3cret",
         {":s CAP * LS * :multi-prefix away-notify", ":s CAP * LS :sasl=EXTERNAL,PLAIN account-tag",
          ":s CAP bob ACK :sasl ", ":s AUTHENTICATE +", ":s 903 bob :ok"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + kPayload, "CAP END"},
         Outcome::Succeeded, ""},
        {"904", "bob", "wrong",
         {":s CAP * LS :sasl", ":s CAP * ACK :sasl", "AUTHENTICATE +", ":s 904 * :SASL authentication failed",
          ":s 904 * :again"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN",
          "AUTHENTICATE " + Base64Encode(std::string("bob\0bob\0wrong", 13)), "CAP END"},
         Outcome::Failed, "904 SASL authentication failed"},
        {"no sasl offered", "bob", "s3cret", {":s CAP * LS :multi-prefix"}, {"CAP LS 302", "CAP END"},
         Outcome::Failed, "does not offer SASL"},
        {"sasl without PLAIN", "bob", "s3cret", {":s CAP * LS :sasl=EXTERNAL"}, {"CAP LS 302", "CAP END"},
         Outcome::Failed, "only EXTERNAL"},
        {"NAK", "bob", "s3cret", {":s CAP * LS :sasl", ":s CAP * NAK :sasl"}, {"CAP LS 302", "CAP REQ :sasl", "CAP END"},
         Outcome::Failed, "refused"},
        {"908 then 904", "bob", "s3cret",
         {":s CAP * LS :sasl", ":s CAP * ACK :sasl", ":s 908 bob EXTERNAL :are available SASL mechanisms",
          ":s 904 bob :failed"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "CAP END"}, Outcome::Failed, "EXTERNAL"},
        {"902 nick locked", "bob", "s3cret",
         {":s CAP * LS :sasl", ":s CAP * ACK :sasl", "AUTHENTICATE +", ":s 902 * :You must use a nick assigned to you"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + kPayload, "CAP END"},
         Outcome::Failed, "902"},
        {"906 aborted, 907 already", "bob", "s3cret",
         {":s CAP * LS :sasl", ":s CAP * ACK :sasl", ":s 907 * :already authenticated"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "CAP END"}, Outcome::Failed, "907"},
        {"no answer to CAP LS", "bob", "s3cret", {"TICK 9999", "TICK 10000"}, {"CAP LS 302", "CAP END"},
         Outcome::Failed, "no answer"},
        {"no answer to AUTHENTICATE PLAIN", "bob", "s3cret",
         {"TICK 5000", ":s CAP * LS :sasl", "TICK 9000", ":s CAP * ACK :sasl", "TICK 18999", "TICK 19000"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "CAP END"}, Outcome::Failed, "no answer"},
        {"server without CAP", "bob", "s3cret", {":s 421 * CAP :Unknown command"}, {"CAP LS 302"}, Outcome::Failed,
         "capability negotiation"},
        {"server registers at once", "bob", "s3cret", {":s 001 bob :Welcome"}, {"CAP LS 302"}, Outcome::Failed,
         "capability negotiation"},
        {"no user: nothing at all", "", "s3cret",
         {":s CAP * LS :sasl", "AUTHENTICATE +", ":s 903 * :ok", "TICK 60000"}, {}, Outcome::None, ""},
        {"unrelated and out-of-turn lines are ignored", "bob", "s3cret",
         {":s NOTICE * :*** Looking up your hostname", "AUTHENTICATE +", ":s 903 * :early", ":s CAP * ACK :sasl",
          ":s CAP * LS :sasl", ":s CAP * ACK :multi-prefix", ":s CAP * ACK :sasl", "AUTHENTICATE +", ":s 903 * :ok",
          ":s 904 * :late"},
         {"CAP LS 302", "CAP REQ :sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + kPayload, "CAP END"},
         Outcome::Succeeded, ""},
    };
    for (const Conversation& c : cases) {
        // Adds the row's name to each failure inside the loop, since the checks below don't print
        // it.
        SCOPED_TRACE(c.name);
        SaslNegotiator sasl(c.user, c.password);
        Lines sent;
        int outcomes = 0;
        Outcome outcome = Outcome::None;
        std::string reason;
        // Every step passes through here, from Start, OnLine or OnTick, so nothing the negotiator
        // sends or reports is missed. Messages are turned back into text to compare them with the
        // table.
        auto take = [&](const SaslNegotiator::Step& step) {
            for (const IrcMessage& m : step.send) sent.push_back(SerializeMessage(m));
            // A step without a result carries None and must not overwrite an outcome already
            // recorded.
            if (step.outcome != Outcome::None) {
                ++outcomes;
                outcome = step.outcome;
                reason = step.reason;
            }
        };
        take(sasl.Start(0));
        // An empty user name means no login is wanted: the negotiator never becomes active and
        // sends nothing, whatever the server says.
        EXPECT_EQ(sasl.Active(), !c.user.empty());
        for (const std::string& line : c.server) {
            // With a start position of 0, rfind matches only at the front, so this asks whether
            // the line begins with "TICK ".
            if (line.rfind("TICK ", 0) == 0) {
                // The number follows the five characters of "TICK ".
                take(sasl.OnTick(std::stoll(line.substr(5))));
            } else {
                take(sasl.OnLine(ParseMessage(line), 0));
            }
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(outcome, c.outcome);
        // The outcome told in a step and the one the negotiator remembers must agree, also after
        // later lines have been ignored.
        EXPECT_EQ(sasl.outcome(), c.outcome);
        EXPECT_LE(outcomes, 1);  // told once
        // Only a part of the reason is compared, so its wording can change around it. An empty
        // expected reason is found in any text and checks nothing.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        // The password must not leak into a message that may be shown or logged. An empty password
        // would be found in any text, so a byte that no reason contains takes its place.
        EXPECT_EQ(reason.find(c.password.empty() ? "\x01" : c.password), std::string::npos);
        // Any end, good or bad, makes the negotiator inactive. The row with None was already found
        // inactive after Start.
        if (c.outcome != Outcome::None) {
            EXPECT_FALSE(sasl.Active());
        }
    }
}

TEST(SaslNegotiator, TheDeadlineMovesWithEveryAnswer) {
    SaslNegotiator sasl("bob", "pw", 10000);
    // Without a started negotiation there is nothing to wait for, hence no deadline.
    EXPECT_EQ(sasl.DeadlineMs(), std::nullopt);
    sasl.Start(1000);
    EXPECT_EQ(sasl.DeadlineMs(), 11000);
    // The "*" before the list says that more lines follow, so nothing can be requested yet. The
    // line still counts as an answer and moves the deadline from 11000 to 14000.
    sasl.OnLine(ParseMessage(":s CAP * LS * :a"), 4000);
    EXPECT_EQ(sasl.DeadlineMs(), 14000);
    sasl.OnLine(ParseMessage(":s CAP * LS :sasl"), 5000);
    EXPECT_EQ(sasl.DeadlineMs(), 15000);
    // One millisecond before the deadline of 15000 nothing may happen yet.
    EXPECT_TRUE(sasl.OnTick(14999).send.empty());
    sasl.OnLine(ParseMessage(":s CAP * ACK :sasl"), 6000);
    sasl.OnLine(ParseMessage("AUTHENTICATE +"), 7000);
    // The deadline counts from the latest line, 7000 + 10000, and not from the start.
    EXPECT_EQ(sasl.DeadlineMs(), 17000);
    EXPECT_EQ(sasl.OnLine(ParseMessage(":s 903 * :ok"), 8000).outcome, Outcome::Succeeded);
    // Success clears the deadline, so a much later tick can't end a login that is already
    // complete.
    EXPECT_EQ(sasl.DeadlineMs(), std::nullopt);
    EXPECT_TRUE(sasl.OnTick(99999).send.empty());
}

TEST(SaslNegotiator, LongCredentialsGoInPiecesOf400Bytes) {
    // "u\0u\0" + password: lengths chosen so the base64 is 400, 401 and 800
    // bytes long (4 base64 bytes for every 3 bytes).
    struct Case {
        size_t passwordBytes;
        std::vector<size_t> pieces;  // the payload pieces' lengths
        bool emptyLast;              // "AUTHENTICATE +" after them
    };
    // The user "u" adds 4 bytes to the password, which the subtraction makes up for. 300 bytes
    // give exactly 400 base64 characters, 301 give 404 and so a second piece of 4, and 10 + 4 = 14
    // bytes give 20. After a piece of exactly 400 the server expects more, so the "+" has to mark
    // the end; a shorter last piece ends the payload by itself.
    const Case cases[] = {
        {300 - 4, {400}, true},
        {301 - 4, {400, 4}, false},
        {600 - 4, {400, 400}, true},
        {10, {20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passwordBytes);
        const std::string password(c.passwordBytes, 'p');
        SaslNegotiator sasl("u", password);
        sasl.Start(0);
        // The offer and the acknowledgement come first because the negotiator ignores an
        // "AUTHENTICATE +" out of turn. Their answers are not collected, so the list below holds
        // the payload lines alone.
        sasl.OnLine(ParseMessage("CAP * LS :sasl"), 0);
        sasl.OnLine(ParseMessage("CAP * ACK :sasl"), 0);
        Lines sent;
        for (const IrcMessage& m : sasl.OnLine(ParseMessage("AUTHENTICATE +"), 0).send) sent.push_back(SerializeMessage(m));
        std::string joined;
        size_t i = 0;
        for (; i < c.pieces.size(); ++i) {
            // Stops the test before the index runs past the end when too few pieces were sent.
            ASSERT_LT(i, sent.size());
            ASSERT_EQ(sent[i].rfind("AUTHENTICATE ", 0), 0u);
            // 13 is the length of "AUTHENTICATE " with its blank; what remains is the piece.
            EXPECT_EQ(sent[i].size() - 13, c.pieces[i]);
            joined += sent[i].substr(13);
        }
        // Checks the content as well as the lengths: the pieces put together must be one base64
        // text. The payload is encoded as a whole and then cut, not cut and then encoded.
        EXPECT_EQ(joined, Base64Encode(std::string("u\0u\0", 4) + password));
        // Allows for the closing "+" only where the table asks for it, so a needless one after a
        // short piece fails.
        EXPECT_EQ(sent.size(), c.pieces.size() + (c.emptyLast ? 1 : 0));
        if (c.emptyLast) {
            EXPECT_EQ(sent.back(), "AUTHENTICATE +");
        }
    }
}

}  // namespace
}  // namespace kx
