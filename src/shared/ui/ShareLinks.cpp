#include "shared/ui/ShareLinks.h"

#include <QUrlQuery>
#include <cstdio>
#include <cstdlib>

namespace Pravio {
namespace {

// The site is a constant of the build; one that does not parse is a build mistake, found at the
// first use rather than shown to anyone as a broken link.
QUrl site(const QString& website) {
    QUrl url(website, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        std::fprintf(stderr, "pravio: the web site address \"%s\" does not parse\n", qPrintable(website));
        std::abort();
    }
    return url;
}

QString builtInWebsite() {
    return QStringLiteral(PRAVIO_WEBSITE);
}

}  // namespace

QUrl ShareLinks::helpURL() {
    static const QUrl url = helpURL(builtInWebsite());
    return url;
}

QUrl ShareLinks::browserLinkURL(const QString& address) {
    return browserLinkURL(builtInWebsite(), address);
}

QUrl ShareLinks::helpURL(const QString& website) {
    QUrl url = site(website);
    url.setFragment(QStringLiteral("screen-sharing"));
    return url;
}

QUrl ShareLinks::browserLinkURL(const QString& website, const QString& address) {
    QUrl url = site(website);
    url.setPath(QStringLiteral("/pravio"));
    QUrlQuery query;
    // Fully encoded, so an address holding '&', '#', '+' or '=' stays one value.
    const QString value = QString::fromUtf8(QUrl::toPercentEncoding(address, ":"));
    query.addQueryItem(QStringLiteral("host"), value);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

}  // namespace Pravio
