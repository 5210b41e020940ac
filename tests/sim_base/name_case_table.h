// Pairs of names and whether the terminal's file system takes them for the same name: the
// one table the case-folding tests of the file system, the wildcard search, the receive
// folder and the pushes go through.
#pragma once

#include <string>

namespace pd::testing {

struct NameCasePair {
  const char* what;
  std::u16string stored;  // a name on the terminal
  std::u16string asked;   // the name used to look it up
  bool same;
};

inline const NameCasePair kNameCasePairs[] = {
    {"ASCII", u"readme.txt", u"README.TXT", true},
    {"Latin-1", u"caf\u00e9.txt", u"CAF\u00c9.TXT", true},
    {"y with diaeresis and its capital outside Latin-1", u"\u00ff.txt", u"\u0178.txt", true},
    {"Greek alpha", u"\u03b1.txt", u"\u0391.txt", true},
    {"Greek final sigma and capital sigma", u"\u03c2.txt", u"\u03a3.txt", true},
    {"Greek final and medial sigma", u"\u03c2.txt", u"\u03c3.txt", true},
    {"Cyrillic de", u"\u0434.txt", u"\u0414.txt", true},
    {"Armenian ayb", u"\u0561.txt", u"\u0531.txt", true},
    {"Georgian an and its Mtavruli capital", u"\u10d0.txt", u"\u1c90.txt", true},
    {"Cherokee small and capital", u"\uab70.txt", u"\u13a0.txt", true},
    {"full-width a", u"\uff41.txt", u"\uff21.TXT", true},
    {"circled a", u"\u24d0.txt", u"\u24b6.txt", true},
    {"long s does not become ASCII S", u"\u017f.txt", u"S.txt", false},
    {"long s does not become ASCII s", u"\u017f.txt", u"s.txt", false},
    {"micro sign upper-cases to capital mu", u"\u00b5.txt", u"\u039c.txt", true},
    {"Turkish: i and I", u"i.txt", u"I.txt", true},
    {"Turkish: dotless i is not I", u"\u0131.txt", u"I.txt", false},
    {"Turkish: dotless i is not i", u"\u0131.txt", u"i.txt", false},
    {"Turkish: dotted capital I is not i", u"\u0130.txt", u"i.txt", false},
    {"Turkish: dotted capital I is not I", u"\u0130.txt", u"I.txt", false},
    {"Turkish: the two Turkish letters", u"\u0131.txt", u"\u0130.txt", false},
    {"Kelvin sign has no uppercase of its own", u"\u212a.txt", u"k.txt", false},
    {"sharp s has no simple uppercase", u"\u00df.txt", u"\u1e9e.txt", false},
    {"beyond the plane: Deseret small and capital compare exactly", u"\U00010428.txt",
     u"\U00010400.txt", false},
    {"beyond the plane: the same name", u"\U00010428.txt", u"\U00010428.TXT", true},
    {"different letters", u"\u03b1.txt", u"\u03b2.txt", false},
};

}  // namespace pd::testing
