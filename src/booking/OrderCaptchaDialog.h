#pragma once

#include "booking/Confirmation.h"
#include "booking/OrderContext.h"

#include <QDialog>
#include <QScopedPointer>
#include <QString>

class OrderConfirmation;
class SiteSession;

namespace Ui {
class OrderCaptchaDialog;
}

struct OrderCaptchaOptions {
    int confirmationTimeoutMs = 60000; // zsxd
    int captchaTimeoutMs = 60000;      // the order captcha download
};

// Dialog, the order captcha window: it shows the service's order captcha, takes the code the
// user reads from it and posts the order confirmation with every field of the order it was
// opened for.
//
// It stays above every other window and has no close box: only the confirmation's outcome hides
// it, and then confirmationFinished() tells the booking window. A code that the service refused
// ("请输入正确的验证码") hides nothing: the window says so, brings a new picture and waits for the
// next try with the same order (confirmationFinished() tells that too). showForOrder() opens it
// with the booking's order: the first opening is its load (a new captcha image, the code box
// emptied and focused, "确定" enabled), and so is every opening for a new order (a new token): a
// picture of the order before would be refused. Opening again for the order it holds shows it as
// it was left.
class OrderCaptchaDialog : public QDialog {
    Q_OBJECT
public:
    // serviceBase is the dynamic site's base, for the captcha and the confirmation addresses.
    explicit OrderCaptchaDialog(SiteSession* session, const QString& serviceBase, OrderCaptchaOptions options = {},
                                QWidget* parent = nullptr);
    ~OrderCaptchaDialog() override;

    // Opening the window after an order request that yielded a token, for that order (the
    // booking's, with the token); does not wait for it.
    void showForOrder(const OrderContext& order);
    // The order the window confirms, with the code typed at the last "确定".
    const OrderContext& order() const { return m_order; }

    bool isLoaded() const { return m_loaded; }
    bool isRefreshing() const { return m_captchaRefreshing; }
    QString confirmationUrl() const { return m_confirmationUrl; }
    OrderConfirmation* confirmation() const { return m_confirmation; }

signals:
    void confirmationFinished(ConfirmationOutcome outcome);

protected:
    // Neither Escape nor the window manager's close hides the window: the booking waits for it.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void loadOrderCaptcha();
    void refreshClicked();
    void okClicked();
    void confirmationEnded(ConfirmationOutcome outcome);

    const QScopedPointer<Ui::OrderCaptchaDialog> m_ui;
    SiteSession* m_session;
    OrderCaptchaOptions m_options;
    QString m_serviceBase;
    QString m_confirmationUrl;
    OrderConfirmation* m_confirmation;
    OrderContext m_order;
    bool m_captchaRefreshing = false;
    bool m_loaded = false;
};
