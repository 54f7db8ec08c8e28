#pragma once
// File names between their bytes and Qt. A QString cannot carry a byte that
// is not UTF-8 (Qt turns each into U+FFFD), so a path stays bytes up to the
// moment it is shown, and a path that comes from Qt is taken from the form
// that still holds its bytes.
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace velmaro {

// Bytes as the user reads them (ShownText): a name that is not UTF-8 shows
// its valid parts and a "?" for each other byte.
QString ShownQString(std::string_view bytes);

// The path of a local file URL as bytes: the URL's percent-encoded path
// decoded byte for byte, where QUrl::toLocalFile would lose what is not
// UTF-8. A host goes in front as toLocalFile puts it ("//host/path").
std::string LocalFileBytes(const QUrl& url);

}  // namespace velmaro
