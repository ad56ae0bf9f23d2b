/*
 * Keeps handlers by path and then by query method, and routes each call through that table.
 */
#include "sim/SimRoutes.h"

void SimRoutes::add(const QString& path, const QString& method, SimHandler handler) {
    m_handlers[path].insert(method, std::move(handler));
}

std::optional<SimReply> SimRoutes::route(const SimCall& call) const {
    const auto byPath = m_handlers.constFind(call.request.path);
    if (byPath == m_handlers.constEnd())
        return std::nullopt;
    auto handler = byPath->constFind(call.method);
    // A method with no entry of its own goes to the handler added with an empty method, if the
    // path has one.
    if (handler == byPath->constEnd())
        handler = byPath->constFind(QString());
    if (handler == byPath->constEnd())
        return std::nullopt;
    return (*handler)(call);
}
