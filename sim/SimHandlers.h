#pragma once

#include "sim/SimRoutes.h"

class SimService;
struct SimServiceState;

// The areas of the simulated service, one file each. Each adds its addresses to the routes when
// the service is made; its handlers keep state (under its mutex, SimServiceState.h) and the
// service (for its signals) by reference, both of which outlive the routes.
namespace SimHandlers {

// /passCodeAction.do: the login and order captcha images (SimCaptchaHandler.cpp).
void addCaptcha(SimRoutes& routes, SimServiceState& state, SimService& service);
// /loginAction.do: the login page and the login itself (SimLoginHandler.cpp).
void addLogin(SimRoutes& routes, SimServiceState& state, SimService& service);
// /order/querySingleAction.do's train list and left tickets, and the station list script
// (SimTrainQueryHandlers.cpp).
void addTrainQueries(SimRoutes& routes, SimServiceState& state, SimService& service);
// /order/querySingleAction.do?method=submutOrderRequest: the page with the order token
// (SimOrderRequestHandler.cpp).
void addOrderRequest(SimRoutes& routes, SimServiceState& state, SimService& service);
// /order/confirmPassengerAction.do: the order captcha and token checked, the order placed
// (SimConfirmationHandler.cpp).
void addConfirmation(SimRoutes& routes, SimServiceState& state, SimService& service);
// /order/myOrderAction.do: the unpaid orders, their cancelling, every order (SimMyOrdersHandlers.cpp).
void addMyOrders(SimRoutes& routes, SimServiceState& state, SimService& service);
// /main.jsp and the keep-alive passenger page (SimMainPageHandlers.cpp).
void addMainPages(SimRoutes& routes, SimServiceState& state, SimService& service);

} // namespace SimHandlers
