#pragma once

#include "browser/PageDialogs.h"

// Shows a page's dialogs as boxes over the browser window, under the window's title: alert with
// "确定"; confirm with "确定" and "取消"; prompt as a line of text with "确定" and "取消"; the
// leave-page question with "离开" and "留下". The client installs one for the run.
//
// A box is modal to the browser window alone (opened with open(), Qt::WindowModal): the booking
// window and the order captcha window go on taking input while it is up. The page waits for its
// answer, so present() returns only when the box has been answered, closed (declined), or its
// window has gone; meanwhile the window thread runs its events as usual.
class PageDialogBoxes : public PageDialogPresenter {
public:
    PageDialogAnswer present(QWidget* window, const PageDialog& dialog) override;
};
