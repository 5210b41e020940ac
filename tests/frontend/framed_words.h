// The words of text drawn on the text screen, in reading order, separated by single blanks:
// blanks, line breaks and frame lines all part words. Lets a test look for a sentence however
// the screen wrapped it.
#pragma once

#include <string>
#include <string_view>

namespace pd::testing {

inline std::string FramedWords(std::string_view text) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out += (out.empty() ? "" : " ") + word;
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // Box-drawing characters (U+2500 to U+257F: E2 94 xx, E2 95 xx in UTF-8) are frames.
    if (i + 2 < text.size() && text[i] == '\xE2' && (text[i + 1] == '\x94' || text[i + 1] == '\x95')) {
      flush();
      i += 3;
    } else if (text[i] == ' ' || text[i] == '\n') {
      flush();
      ++i;
    } else {
      word += text[i++];
    }
  }
  flush();
  return out;
}

}  // namespace pd::testing
