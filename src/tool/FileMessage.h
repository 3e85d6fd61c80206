// Lines about one file of a run.  Every line of a file's conversion names
// the file: a line whose text does not name it gets the file's printed name
// after its prefix, followed by ": ".  With several jobs the lines of
// different files come mixed, and a run with one job prints exactly the
// same lines.
#pragma once

#include "foundation/UString.h"

namespace kalshift::tool {

// `prefix` ("ERROR: ", "NOTE: ") + `name` + ": " + `text`: a line whose
// text does not name its file.  `name` is the file's path as it is printed
// (PrintableName), `text` a text as it is printed.
[[nodiscard]] foundation::UString FileLine(const char* prefix, const foundation::UString& name,
                                           const foundation::UString& text);
// The same for a text composed elsewhere (the reason a reader or a writer
// gives), which may name the file itself: then `prefix` + `text`.  The text
// names the file when it holds the name as a word of its own: at its start
// or after a space, and at its end or before a space, ':' or ','.
// "out/a.kal" and "a.kal.kalshift_….tmp" do not name "a.kal".
[[nodiscard]] foundation::UString FileDetailLine(const char* prefix, const foundation::UString& name,
                                                 const foundation::UString& text);

}  // namespace kalshift::tool
