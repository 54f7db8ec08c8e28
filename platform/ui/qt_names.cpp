/*
 * Turns name bytes into text Qt can show, and file URLs back into path bytes.
 */
#include "platform/ui/qt_names.h"

#include <QByteArray>

#include "platform/core/utf8_text.h"

namespace velmaro {

QString ShownQString(std::string_view bytes) {
    const std::string shown = ShownText(bytes);
    return QString::fromUtf8(shown.data(), qsizetype(shown.size()));
}

std::string LocalFileBytes(const QUrl& url) {
    // FullyEncoded leaves plain ASCII, so toLatin1 loses nothing and "%FF" decodes to the one byte
    // 0xFF.
    std::string path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    const QString host = url.host();
    if (!host.isEmpty()) path = "//" + host.toStdString() + path;
    return path;
}

}  // namespace velmaro
