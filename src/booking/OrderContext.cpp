/*
 * One OrderContext for the whole process, made on first use; resetCurrent() empties it.
 */
#include "OrderContext.h"

OrderContext& OrderContext::current() {
    static OrderContext context;
    return context;
}

void OrderContext::resetCurrent() {
    current() = OrderContext{};
}
