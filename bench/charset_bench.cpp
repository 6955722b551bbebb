// Speed of the character-set conversion on what a busy board meets: every
// line a server sends to each of up to 255 nodes passes ServerToCodePage.
// Lines of chat size (ASCII, with accents, with box art) and a 64 KiB burst.
#include <benchmark/benchmark.h>

#include <string>

#include "util/charset.h"

namespace {

std::string Line(int kind) {
    switch (kind) {
    case 0: return ":nick!user@host PRIVMSG #channel :hello there, how is the weather today?";
    case 1: return ":nick!user@host PRIVMSG #channel :caf\xC3\xA9 na\xC3\xAFve cr\xC3\xA8me br\xC3\xBBl\xC3\xA9e \xF0\x9F\x98\x80";
    default: return ":art!a@h PRIVMSG #ansi :\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\xE2\x94\x82\xE2\x96\x88\xE2\x96\x91\xE2\x94\x82\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D";
    }
}

void ServerLineToCp437(benchmark::State& state) {
    const std::string line = Line(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kx::ServerToCodePage(line, kx::CodePage::CP437));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(ServerLineToCp437)->Arg(0)->Arg(1)->Arg(2);

void CallerLineToUtf8(benchmark::State& state) {
    const std::string line = "PRIVMSG #channel :caf\x82 na\x8Bve \xC9\xCD\xCD\xBB and more words";
    for (auto _ : state) benchmark::DoNotOptimize(kx::CodePageToServer(line, kx::CodePage::CP437));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(CallerLineToUtf8);

void Burst64K(benchmark::State& state) {
    std::string text;
    for (int i = 0; text.size() < 65536; ++i) text += Line(i % 3) + "\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(kx::ServerToCodePage(text, kx::CodePage::CP437));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Burst64K);

void Cut(benchmark::State& state) {
    const std::string line = std::string(508, 'a') + "\xF0\x9F\x98\x80";
    for (auto _ : state) benchmark::DoNotOptimize(kx::CutUtf8(line, 510));
}
BENCHMARK(Cut);

}  // namespace
