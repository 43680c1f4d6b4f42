#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "storage.h"

namespace quillora::server::handlers {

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
    const auto keyword = searchKeyword(call.path.value("keyword"), &problem);
    if (!keyword)
        return errorResponse(400, problem);
    return HttpResponse::json(
        200, pageJson(call.storage.search(call.userId, *keyword, page->page, page->pageSize),
                      page->page, page->pageSize));
}

} // namespace quillora::server::handlers
