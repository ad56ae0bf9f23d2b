#pragma once

#include "PageDialogs.h"

// Shows a page's dialogs as modal boxes over the browser window, under the window's title:
// alert with "确定"; confirm with "确定" and "取消"; prompt as a line of text with "确定" and
// "取消"; the leave-page question with "离开" and "留下". The client installs one for the run.
class PageDialogBoxes : public PageDialogPresenter {
public:
    PageDialogAnswer present(QWidget* window, const PageDialog& dialog) override;
};
