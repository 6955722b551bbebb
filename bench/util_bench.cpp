// Speed of the text utilities on the sizes the gateway meets: a server's
// burst of chat text and the server list. Each runs at 1 KiB and 64 KiB; the
// time per byte should stay flat (linear growth).
#include <benchmark/benchmark.h>

#include <string>

#include "config/servers.h"
#include "util/text.h"

namespace {

// Chat-like text: words, a colour code now and then, a line break per line.
std::string ChatText(size_t size) {
    static const char* const kWords[] = {"hello", "there,", "how", "is", "the", "weather-report",
                                         "\x03" "Cyellow", "today?", "I", "think", "it's", "fine"};
    std::string out;
    size_t w = 0, lineLen = 0;
    while (out.size() < size) {
        const char* word = kWords[w++ % 12];
        out += word;
        lineLen += std::char_traits<char>::length(word);
        if (lineLen > 200) {
            out += "\r\n";
            lineLen = 0;
        } else {
            out += ' ';
        }
    }
    out.resize(size);
    return out;
}

std::string ServerList(size_t size) {
    std::string out;
    int i = 0;
    while (out.size() < size) {
        out += "irc" + std::to_string(i) + ".example.net    6667   " + std::to_string(i % 16) +
               (i % 3 == 0 ? " secret" : "") + "\r\n";
        ++i;
    }
    out.resize(size);
    return out;
}

void BM_WordWrap(benchmark::State& state) {
    const std::string text = ChatText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kx::WordWrap(text, 78, true));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WordWrap)->Arg(1 << 10)->Arg(64 << 10);

void BM_SplitFields(benchmark::State& state) {
    const std::string text = ChatText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kx::SplitFields(" ", text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitFields)->Arg(1 << 10)->Arg(64 << 10);

void BM_ReplaceText(benchmark::State& state) {
    const std::string text = ChatText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kx::ReplaceText(text, " ", "  ", 0, false));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceText)->Arg(1 << 10)->Arg(64 << 10);

void BM_ReplaceTextRescan(benchmark::State& state) {
    const std::string text = ServerList(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kx::ReplaceText(text, "  ", " ", 0, true));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceTextRescan)->Arg(1 << 10)->Arg(64 << 10);

// The editor's reading of every line plus the gateway's field split.
void BM_ServerListParse(benchmark::State& state) {
    const std::string text = ServerList(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t pos = 0;
        int32_t sum = 0;
        while (pos < text.size()) {
            size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + pos, end - pos);
            sum += kx::ParseIrcServerLine(line).flags;
            benchmark::DoNotOptimize(kx::SplitFields(" ", line, 4, 4));
            pos = end + 2;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ServerListParse)->Arg(1 << 10)->Arg(64 << 10);

}  // namespace
