// Small helpers of the session layer: the one-line XML value extractor of its side files
// and the date-time text of download folder names.
#pragma once

#include <QDateTime>
#include <QString>

namespace zrsession {

// The value of a one-line XML element: what follows the first '>' up to the last '<' after
// it. out must hold as many bytes as line; out is empty when line has no '>'.
void ExtractXmlString(const char* line, char* out);
// The current local date and time as "YYYY-MM-DD hh.mm.ss".
QString CreateDateTimeString();
// The same text for a given date and time.
QString FormatDateTimeString(const QDateTime& when);

}  // namespace zrsession
