// The single-instance socket's request reader and the terminal text filter.
#include "util/instance_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// The name becomes part of the test's name through the lambda below, so it must be unique and made
// of letters and digits. The pieces stand for the chunks in which a socket may deliver the data.
struct RequestCase {
    const char* name;
    std::vector<std::string> pieces;
    InstanceRequest want;
};

class RequestReader : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestReader, OneRequestPerConnection) {
    InstanceRequestReader reader;
    InstanceRequest got = InstanceRequest::Incomplete;
    int results = 0;
    for (const std::string& p : GetParam().pieces) {
        const InstanceRequest r = reader.Take(p);
        // Take also answers Incomplete once the request has been handed out, so the pieces after
        // it leave got and results unchanged.
        if (r != InstanceRequest::Incomplete) {
            got = r;
            ++results;
        }
    }
    EXPECT_EQ(got, GetParam().want);
    EXPECT_LE(results, 1);
    // Unknown ends the reading just as a valid request does; only a line still waiting for its end
    // leaves the reader not done.
    EXPECT_EQ(reader.Done(), GetParam().want != InstanceRequest::Incomplete);
}

// A missing line end is tolerated only for a while: 8 letters stay Incomplete, but two pieces of
// 40 are refused as Unknown without any newline. The explicit length 8 keeps the NUL inside its
// string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestReader,
    ::testing::Values(
        RequestCase{"Activate", {"ACTIVATE\n"}, InstanceRequest::Activate},
        RequestCase{"StatusWithCr", {"STATUS\r\n"}, InstanceRequest::Status},
        RequestCase{"Who", {"WHO\n"}, InstanceRequest::Who},
        RequestCase{"InPieces", {"STA", "TU", "S\nACTIVATE\n"}, InstanceRequest::Status},
        RequestCase{"LaterLinesIgnored", {"STATUS\n", "ACTIVATE\n"}, InstanceRequest::Status},
        RequestCase{"NoLineEndYet", {"ACTIVATE"}, InstanceRequest::Incomplete},
        RequestCase{"LowerCase", {"activate\n"}, InstanceRequest::Unknown},
        RequestCase{"TrailingSpace", {"STATUS \n"}, InstanceRequest::Unknown},
        RequestCase{"Empty", {"\n"}, InstanceRequest::Unknown},
        RequestCase{"NulInside", {std::string("STATUS\0\n", 8)}, InstanceRequest::Unknown},
        RequestCase{"LongestLine", {std::string(64, 'A') + "\n"}, InstanceRequest::Unknown},
        RequestCase{"TooLongWithoutEnd", {std::string(40, 'A'), std::string(40, 'A')}, InstanceRequest::Unknown},
        RequestCase{"FloodInOnePiece", {std::string(1 << 20, 'A')}, InstanceRequest::Unknown}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(TerminalSafeText, ControlSequencesCannotReachTheTerminal) {
    struct Case {
        std::string in, out;
    };
    // Only the control bytes go and the printable rest of a sequence stays, so ESC [2J comes out
    // as [2J. Tab and LF are kept, CR is dropped. In the row with the lone C2, removing just the
    // ESC would join C2 and 9B into a new control character, so the C2 goes too.
    for (const Case& c : std::vector<Case>{
             {"node 1: joe\tonline\n", "node 1: joe\tonline\n"},
             {"\x1b[2J\x1b]0;owned\x07text\r\n", "[2J]0;ownedtext\n"},
             {"back\bspace\x7f", "backspace"},
             {"csi \xc2\x9b" "31m", "csi 31m"},                 // C1 in UTF-8
             {"joined \xc2\x1b\x9b" "1m", "joined \x9b" "1m"},  // a lone C2 never meets a later byte
             {"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x94\x80", "caf\xc3\xa9 \xc2\xa0nbsp \xe2\x94\x80"}}) {
        EXPECT_EQ(TerminalSafeText(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace kx
