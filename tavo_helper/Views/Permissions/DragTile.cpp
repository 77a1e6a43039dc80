/*
 * Shows a floating panel whose chip can be dragged out as a file link to the running program, and
 * moves it next to the settings window. Showing the tile builds the panel once, starts the placing
 * and then starts a permission watch; a granted state closes the tile again. Placing repeats on
 * the executor until the settings frame is known or the tries run out. Both kinds of callback hold
 * a weak handle, so they do nothing once the tile is gone.
 */
#include "tavo_helper/Views/Permissions/DragTile.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace tavo_helper {

namespace TavoType = ZorurAzaDesign::TavoType;
namespace TavoColor = ZorurAzaDesign::TavoColor;

namespace {

// QRect's own right() and bottom() give the last pixel inside, one less than these edges: x 0 and
// width 100 give 100 here, not 99.
int rightOf(const QRect& r) { return r.x() + r.width(); }
int bottomOf(const QRect& r) { return r.y() + r.height(); }

// The helper's icon and name; dragging it offers the program's file.
class DragChip : public QWidget {
public:
    DragChip(Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
        setAccessibleName("tavo helper, drag into the list");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(12);
        auto* icon = new QLabel(this);
        QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        icon->setPixmap(QIcon::fromTheme("tavo-helper", fallback).pixmap(48, 48));
        icon->setFixedSize(48, 48);
        icon->setScaledContents(true);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        row->addWidget(new TavoText(theme, "tavo helper", TavoType::headline, TavoColor::text, TextWrap::none, this), 0,
                       Qt::AlignVCenter);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, dynamicColor(theme_.appearance.get(), TavoColor::bg));
    }
    void mousePressEvent(QMouseEvent* event) override { pressedAt_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        // Movement counts as both axes added up. With a start distance of 10, a press at (20, 20)
        // becomes a drag at (26, 24), since 6 + 4 is not below 10.
        if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QCoreApplication::applicationFilePath())});
        drag->setMimeData(data);
        // Move is not offered, so a drop target is never invited to take the program's file away.
        // The call returns when the drag has ended.
        drag->exec(Qt::CopyAction | Qt::LinkAction);
    }

private:
    Theme& theme_;
    QPoint pressedAt_;
};

// The tile's window, on the raised surface.
class TilePanel : public QWidget {
public:
    explicit TilePanel(Theme& theme) : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), theme_(theme) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::surfaceRaised));
    }

private:
    Theme& theme_;
};

}  // namespace

// Example: a usable area 1920 wide from x 0, a settings window at x 1000 with width 700, and a
// tile 260 wide. The right side gives 1712, but 1712 + 260 passes 1920, so the left side is taken:
// 1000 - 12 - 260 = 728.
std::optional<QPoint> tileBeside(const QRect& settings, const std::vector<ScreenArea>& screens, QSize tile) {
    if (screens.empty()) return std::nullopt;
    auto on = std::find_if(screens.begin(), screens.end(),
                           [&](const ScreenArea& screen) { return screen.frame.intersects(settings); });
    // The touch test uses the whole frame, so a window under a panel still finds its screen, while
    // the tile is kept inside the usable part.
    const QRect v = (on != screens.end() ? *on : screens.front()).visible;
    const int w = tile.width(), h = tile.height();
    int x = rightOf(settings) + 12;
    if (x + w > rightOf(v)) x = settings.x() - 12 - w;
    // If neither side has room, the tile is pushed back inside and may cover part of the settings
    // window. The min comes last, so for a tile wider than the area the right edge wins.
    x = std::min(std::max(x, v.x()), rightOf(v) - w);
    int y = settings.y();
    y = std::min(std::max(y, v.y()), bottomOf(v) - h);
    return QPoint(x, y);
}

std::optional<QPoint> tileFallback(const std::vector<ScreenArea>& screens, QSize tile) {
    if (screens.empty()) return std::nullopt;
    const QRect v = screens.front().visible;
    // With a usable area of 1920 by 1040 from the origin and a tile of 260 by 120, this gives
    // (1636, 896).
    return QPoint(rightOf(v) - tile.width() - 24, bottomOf(v) - tile.height() - 24);
}

std::vector<ScreenArea> DragTile::systemScreens() {
    std::vector<ScreenArea> areas;
    // The primary screen goes in first because both placing functions take the front entry as the
    // main screen; the loop below then skips it to avoid a duplicate.
    if (auto* primary = QGuiApplication::primaryScreen())
        areas.push_back({primary->geometry(), primary->availableGeometry()});
    for (auto* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas.push_back({screen->geometry(), screen->availableGeometry()});
    return areas;
}

DragTile::DragTile(Platform::Executor& main, Theme& theme, Surroundings surroundings)
    : main_(main), theme_(theme), surroundings_(std::move(surroundings)) {
    if (!surroundings_.screens) surroundings_.screens = &DragTile::systemScreens;
}

DragTile::~DragTile() = default;

void DragTile::makePanel() {
    panel_ = std::make_unique<TilePanel>(theme_);
    panel_->setWindowTitle("tavo helper");
    panel_->setAccessibleName("drag tavo helper into the list");
    auto* column = new QVBoxLayout(panel_.get());
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new DragChip(theme_, panel_.get()));
    column->addWidget(new TavoText(theme_, "drag this into the list, then turn it on.", TavoType::caption,
                                   TavoColor::textMuted, TextWrap::wrap, panel_.get()));
    panel_->setFixedWidth(260);
    // heightForWidth is negative when the layout's height does not depend on its width; the size
    // hint is used then.
    panel_->resize(260, panel_->heightForWidth(260) > 0 ? panel_->heightForWidth(260) : panel_->sizeHint().height());
}

void DragTile::show(Permission permission) {
    if (!panel_) makePanel();
    panel_->show();
    panel_->raise();
    // The panel must already be visible here, since a retry stops when it finds the panel hidden.
    place(triesAtShow);

    // self_ holds only the tile's address and dies with the tile. A lock that fails therefore
    // means the tile is gone; one that succeeds does not extend its life.
    std::weak_ptr<DragTile*> weak = self_;
    // The watch it replaces goes with it and reports nothing more.
    watch_ = std::make_unique<PermissionWatch>(
        main_, permission, surroundings_.read,
        [weak](PermissionState state) {
            auto self = weak.lock();
            if (self && state == PermissionState::granted) (*self)->close();
        },
        surroundings_.activations);
    watch_->start();
}

void DragTile::close() {
    if (watch_) watch_->stop();
    watch_.reset();
    if (panel_) panel_->hide();
}

// Starting with 12, a missing settings window leads to 12 waits of 250 ms, so the fallback spot is
// used after about 3 seconds. Once a spot is found the retries end, and the tile does not follow
// later moves of the window.
void DragTile::place(int triesLeft) {
    if (!panel_) return;
    const auto screens = surroundings_.screens();
    const QSize size = panel_->size();
    const auto settings = surroundings_.settingsFrame ? surroundings_.settingsFrame() : std::nullopt;
    if (settings) {
        if (auto spot = tileBeside(*settings, screens, size)) {
            panel_->move(*spot);
            return;
        }
    }
    if (triesLeft < 1) {
        if (auto spot = tileFallback(screens, size)) panel_->move(*spot);
        return;
    }
    std::weak_ptr<DragTile*> weak = self_;
    main_.runAfter(retryInterval, [weak, triesLeft] {
        auto self = weak.lock();
        if (!self) return;
        auto& tile = **self;
        if (tile.panel_ && tile.panel_->isVisible()) tile.place(triesLeft - 1);
    });
}

}  // namespace tavo_helper
