#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "storage.h"

namespace quillora::server::handlers {

namespace {

constexpr qsizetype kMaxKeyword = 200;

} // namespace

HttpResponse search(Call& call) {
    const auto id = parseId(call.path.value("user_id"));
    if (!id)
        return errorResponse(400, QStringLiteral("the user id must be a positive integer"));
    QString problem;
    const auto page = pageParameters(call.request, &problem);
    if (!page)
        return errorResponse(400, problem);
    if (*id != call.userId)
        return errorResponse(404, QStringLiteral("user not found"));
    const QString keyword = QString::fromUtf8(call.path.value("keyword"));
    if (keyword.isEmpty())
        return errorResponse(400, QStringLiteral("the search keyword must not be empty"));
    if (keyword.size() > kMaxKeyword)
        return errorResponse(
            400, QStringLiteral("the search keyword is too long (at most %1 characters)")
                     .arg(kMaxKeyword));
    if (keyword.contains(QChar(0)))
        return errorResponse(400,
                             QStringLiteral("the search keyword must not contain a NUL character"));
    return HttpResponse::json(
        200, pageJson(call.storage.search(call.userId, keyword, page->page, page->pageSize),
                      page->page, page->pageSize));
}

} // namespace quillora::server::handlers
