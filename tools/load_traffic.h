// The load bot's traffic, shared by the load tools (korvex-loaddoors and
// korvex-loadclients): the text of every numbered line and the channel event
// sent after every tenth one. Deterministic: line `seq` is the same in every
// run and in every tool.
//
// The text reads like chat: sentences built from a few hundred words of
// varied length, with capitals, commas, question and exclamation marks,
// numbers, a few accented words (UTF-8) and now and then mIRC colours, bold,
// underline and reverse. A small vocabulary repeated packs far better than
// real text (a backlog kept compressed would look smaller than it is).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace loadtraffic {

inline const char* const kVocabulary[] = {
    "the", "a", "and", "of", "to", "in", "is", "it", "that", "was", "for", "on", "with", "as", "at", "by", "but",
    "not", "you", "we", "they", "he", "she", "this", "there", "from", "or", "have", "had", "be", "are", "were",
    "just", "about", "then", "when", "what", "who", "why", "how", "all", "some", "any", "more", "most", "only",
    "again", "still", "never", "always", "maybe", "perhaps", "really", "quite", "rather", "almost", "already",
    "tonight", "yesterday", "tomorrow", "morning", "evening", "weekend", "somewhere", "anyway", "honestly",
    "board", "message", "sysop", "caller", "modem", "node", "door", "bulletin", "download", "upload", "archive",
    "ansi", "terminal", "baud", "handle", "password", "menu", "echo", "netmail", "file", "area", "conference",
    "game", "score", "level", "dragon", "forest", "tavern", "castle", "sword", "shield", "gold", "dungeon",
    "weather", "rain", "snow", "sunshine", "wind", "river", "mountain", "harbour", "village", "street", "garden",
    "coffee", "tea", "breakfast", "dinner", "pizza", "sandwich", "cookies", "kitchen", "window", "chair", "table",
    "keyboard", "monitor", "printer", "floppy", "diskette", "cable", "switch", "router", "battery", "screen",
    "friend", "neighbour", "brother", "sister", "teacher", "doctor", "driver", "stranger", "everyone", "nobody",
    "think", "know", "believe", "remember", "forget", "wonder", "guess", "suppose", "imagine", "understand",
    "said", "asked", "answered", "shouted", "whispered", "laughed", "smiled", "waited", "walked", "ran", "jumped",
    "found", "lost", "bought", "sold", "borrowed", "fixed", "broke", "built", "painted", "cleaned", "cooked",
    "read", "wrote", "typed", "called", "dialled", "connected", "logged", "posted", "replied", "quoted",
    "big", "small", "old", "new", "young", "ancient", "bright", "dark", "quiet", "loud", "slow", "fast",
    "strange", "ordinary", "wonderful", "terrible", "beautiful", "ugly", "happy", "sad", "tired", "hungry",
    "green", "yellow", "purple", "orange", "silver", "golden", "wooden", "plastic", "broken", "shiny",
    "probably", "certainly", "suddenly", "slowly", "carefully", "quickly", "loudly", "gently", "finally",
    "because", "although", "unless", "while", "before", "after", "until", "since", "though", "whether",
    "through", "between", "behind", "beneath", "across", "around", "without", "against", "towards", "inside",
    "question", "answer", "problem", "solution", "reason", "example", "history", "science", "language",
    "computer", "program", "compiler", "function", "variable", "pointer", "memory", "processor", "register",
    "telephone", "exchange", "operator", "frequency", "antenna", "satellite", "transmission", "signal",
    "elephant", "giraffe", "penguin", "squirrel", "hedgehog", "octopus", "butterfly", "crocodile", "rabbit",
    "café", "naïve", "façade", "über", "crème", "fiancée", "déjà", "smörgåsbord", "jalapeño", "résumé",
    "lol", "brb", "afk", "btw", "imho", "heh", "hmm", "ok", "yes", "no", "yeah", "nope", "sure", "thanks",
    "1984", "42", "2400", "9600", "14.4k", "3:15", "7th", "100%", "$20", "#3",
    "don't", "can't", "won't", "isn't", "wasn't", "couldn't", "shouldn't", "I'm", "you're", "it's", "that's",
    "extraordinarily", "misunderstanding", "notwithstanding", "internationalisation", "straightforward",
    "incomprehensible", "disproportionate", "characteristically", "telecommunications", "nevertheless",
    "\x03" "04red\x03", "\x02" "bold\x02", "\x03" "12,01blue on black\x03", "\x1funderlined\x1f",
    "\x16reverse\x16", "\x0f" "plain", "\x03" "3green\x03", "\x1ditalic\x1d",
};
inline constexpr unsigned kVocabularySize = sizeof kVocabulary / sizeof kVocabulary[0];

// A small deterministic generator (xorshift32), the same on every platform.
class Dice {
public:
    explicit Dice(uint32_t seed) : s_(seed * 2654435761u + 0x9e3779b9u) {
        if (s_ == 0) s_ = 1;
        for (int i = 0; i < 3; ++i) Next();
    }
    uint32_t Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    unsigned Below(unsigned n) { return Next() % n; }

private:
    uint32_t s_;
};

// About `words` words of sentences, each word preceded by a space.
inline std::string Prose(Dice& dice, int words) {
    static const char* const kEnds[] = {".", ".", ".", ".", "?", "!", "...", "!?"};
    std::string out;
    bool capital = true;
    int inSentence = 0;
    for (int i = 0; i < words; ++i) {
        std::string w = kVocabulary[dice.Below(kVocabularySize)];
        if (capital && !w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
        capital = false;
        out += ' ';
        out += w;
        ++inSentence;
        const bool last = i + 1 == words;
        if (last || (inSentence >= 3 && dice.Below(7) == 0)) {
            out += kEnds[dice.Below(8)];
            capital = true;
            inSentence = 0;
        } else if (dice.Below(9) == 0) {
            out += dice.Below(4) == 0 ? ";" : ",";
        }
    }
    return out;
}

// The IRC line of numbered line `seq` (PRIVMSG, ACTION or NOTICE to the
// channel): "seq=" and six digits come first in the text, then prose; one in
// ten is long enough that the gateway wraps it.
inline std::string NumberedLine(const std::string& channel, int seq) {
    char tok[16];
    std::snprintf(tok, sizeof tok, "seq=%06d", seq);
    Dice dice(static_cast<uint32_t>(seq));
    switch (seq % 10) {
        case 5:
        case 6:
            return "PRIVMSG " + channel + " :\x01" "ACTION " + tok + Prose(dice, 3 + seq * 7 % 17) + "\x01";
        case 7:
            return "NOTICE " + channel + " :" + tok + Prose(dice, 3 + seq * 7 % 17);
        case 4: {
            std::string longText;
            while (longText.size() < 300) longText += Prose(dice, 8 + static_cast<int>(dice.Below(8)));
            return "PRIVMSG " + channel + " :" + tok + longText;
        }
        default:
            return "PRIVMSG " + channel + " :" + tok + Prose(dice, 3 + seq * 7 % 17);
    }
}

// The channel event after the k-th tenth numbered line: who sends it and the
// line. `who` is Bot, Cycler or None (nothing to send this time).
enum class Sender { None, Bot, Cycler };
struct Event {
    Sender who = Sender::None;
    std::string line;
};
inline Event ChannelEvent(const std::string& channel, int k, const std::string& botNick, bool cyclerInChannel) {
    switch (k % 6) {
        case 0:
            if (cyclerInChannel) return {Sender::Cycler, "PART " + channel + " :back soon"};
            return {};
        case 1:
            if (!cyclerInChannel) return {Sender::Cycler, "JOIN " + channel};
            return {};
        case 2:
            return {Sender::Bot, "MODE " + channel + " +v " + botNick};
        case 3:
            return {Sender::Bot, std::string("NICK ") + (botNick == "kbot" ? "kbotb" : "kbot")};
        case 4:
            return {Sender::Bot, "MODE " + channel + " -v " + botNick};
        default:
            return {Sender::Bot, "TOPIC " + channel + " :load test topic " + std::to_string(k)};
    }
}

}  // namespace loadtraffic
