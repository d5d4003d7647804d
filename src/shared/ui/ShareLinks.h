#pragma once

#include <QString>
#include <QUrl>

namespace Pravio {

// The two addresses the share buttons hand out, on the maker's web site (a build setting).
class ShareLinks final {
public:
    // The help page, at its "screen-sharing" section.
    static QUrl helpURL();
    // The page for watching in a browser: path "/pravio", one query item "host" = address.
    static QUrl browserLinkURL(const QString& address);
    // The site itself; `website` overrides the build setting (tests use it).
    static QUrl helpURL(const QString& website);
    static QUrl browserLinkURL(const QString& website, const QString& address);
};

}  // namespace Pravio
