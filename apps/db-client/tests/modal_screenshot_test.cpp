// Screenshots of the real program with its modal layers at 1280 x 800, pinned fonts and a fresh
// workspace: the PostgreSQL connection dialog written by --connect --screenshot, the SQLite dialog and
// the password prompt taken with the automation's screenshot command. Each is checked region by region
// where the layout puts it: the card, the engine chips (the chosen one accent-filled), the focused
// field's ring in the focus colour, and the emphasised default button.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dbc_test/paths.h>
#include <dbc_test/pinned_fonts.h>
#include <dbc_test/socket_folder.h>
#include <gtest/gtest.h>

#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "app_process.h"
#include "e2e_helpers.h"
#include "screenshot_image.h"
#include "temp_dir.h"
#include "widgets/connection_dialog.h"
#include "widgets/password_prompt_card.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorn_ui::Color;
using UiRect = vorn_ui::Rect;
using testing::distance;
using testing::distance_near;
using testing::Image;
using testing::tree_has;

int brightness(Color c)
{
    return c.r + c.g + c.b;
}

const vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
const vorn_ui::Rect window {0, 0, 1280, 800};

// The card's ground, its edge and the dimmed window around it.
void check_card(const Image& image, const UiRect& card, double clear_y)
{
    const Color ground = vorn_ui::chrome::shell::panel_ground(theme);
    EXPECT_LE(distance(image.at(card.x0 + 6, clear_y), ground), 2) << "card ground at the left";
    EXPECT_LE(distance(image.at(card.x1 - 6, clear_y), ground), 2) << "card ground at the right";
    EXPECT_LE(distance(image.at(card.center().x, card.y1 - 4), ground), 2) << "card ground at the bottom";
    // Just outside, the scrim: darker than the card and than the window ground undimmed.
    for (const vorn_ui::Point outside :
        {vorn_ui::Point {card.x0 - 6, clear_y}, vorn_ui::Point {card.x1 + 6, clear_y},
            vorn_ui::Point {card.center().x, card.y1 + 6}, vorn_ui::Point {card.center().x, card.y0 - 6}}) {
        SCOPED_TRACE(::testing::Message() << "outside at " << outside.x << ", " << outside.y);
        EXPECT_GT(distance(image.at(outside.x, outside.y), ground), 3);
        EXPECT_LT(brightness(image.at(outside.x, outside.y)), brightness(theme.colors.window_ground));
    }
}

// The chips: the chosen one filled with the accent, the others in the input ground.
void check_chips(const Image& image, const ConnectionDialogRects& rects, EngineKind chosen)
{
    for (std::size_t k = 0; k < rects.chips.size(); ++k) {
        SCOPED_TRACE(std::string(engine_label(dialog_chip_engines[k])));
        const UiRect& chip = rects.chips[k];
        const Color fill = dialog_chip_engines[k] == chosen ? theme.colors.accent : theme.colors.input_ground;
        EXPECT_LE(distance(image.at(chip.x0 + 4, chip.center().y), fill), 2) << "near the left edge";
        EXPECT_LE(distance(image.at(chip.x1 - 4, chip.y1 - 5), fill), 2) << "near the bottom right";
    }
    // The 6 px gap between two chips shows the card.
    EXPECT_LE(distance(image.at(rects.chips[0].x1 + 3, rects.chips[0].center().y),
                  vorn_ui::chrome::shell::panel_ground(theme)),
        2);
}

// A focused box ringed in the focus colour along its four sides; an unfocused one is not.
void check_ring(const Image& image, const UiRect& box, bool focused)
{
    const vorn_ui::Point sides[] = {{box.center().x, box.y0}, {box.center().x, box.y1},
        {box.x0, box.center().y}, {box.x1, box.center().y}};
    for (const vorn_ui::Point& side : sides) {
        SCOPED_TRACE(::testing::Message() << "box side at " << side.x << ", " << side.y);
        // The 1.5 px stroke straddles the box's edge, so no pixel is fully covered: the ring's pixels
        // come within a quarter of the way from the focus colour to the ground, the border of an
        // unfocused box nowhere near it.
        if (focused) {
            EXPECT_LE(distance_near(image, side.x, side.y, theme.colors.focus), 64);
        } else {
            EXPECT_GT(distance_near(image, side.x, side.y, theme.colors.focus), 120);
        }
    }
    EXPECT_LE(distance(image.at(box.x1 - 4, box.center().y), theme.colors.input_ground), 2) << "box ground";
}

// Cancel a card, the default button filled with the accent.
void check_buttons(const Image& image, const UiRect& cancel, const UiRect& emphasised)
{
    EXPECT_LE(distance(image.at(emphasised.x0 + 4, emphasised.center().y), theme.colors.accent), 2);
    EXPECT_LE(distance(image.at(emphasised.x1 - 4, emphasised.y0 + 5), theme.colors.accent), 2);
    EXPECT_LE(distance(image.at(cancel.x0 + 4, cancel.center().y), theme.colors.card_ground), 2);
    // Labels are drawn inside: some pixel of the middle row differs from the fill.
    int label = 0;
    for (double x = emphasised.x0 + 8; x < emphasised.x1 - 8; x += 1) {
        label = std::max(label, distance(image.at(x, emphasised.center().y), theme.colors.accent));
    }
    EXPECT_GT(label, 60) << "the button's label";
}

class ModalScreenshot : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    fs::path socket = sockets.socket("automation.sock");

    std::unique_ptr<testing::AppProcess> start(std::vector<std::string> extra)
    {
        std::vector<std::string> args {
            "--workspace", (dir.path() / "workspace").string(), "--window-size", "1280x800"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<testing::AppProcess>(testing::db_client_program(), args,
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), dir.path());
    }
    std::unique_ptr<testing::AppProcess> start_automated()
    {
        return start({"--empty", "--automation", socket.string()});
    }
};

bool performed(testing::AutomationClient& client, const std::string& id, const std::string& kind = "default",
    std::optional<std::string> text = std::nullopt)
{
    return testing::action_reply(client, id, kind, text).value("performed", false);
}

fs::path take_screenshot(testing::AutomationClient& client, const fs::path& png)
{
    const json reply = client.request(json {{"cmd", "screenshot"}, {"path", png.string()}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return png;
}

TEST_F(ModalScreenshot, PostgresDialogFromTheCommandLine)
{
    const fs::path png = dir.path() / "postgres_dialog.png";
    auto app = start({"--connect", "--screenshot", png.string()});
    ASSERT_EQ(app->wait(60.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
    const Image image(png);
    ASSERT_TRUE(image.ok()) << png;
    ASSERT_EQ(image.width(), 1280);
    ASSERT_EQ(image.height(), 800);

    const ConnectionDialogRects rects
        = connection_dialog_rects(window, EngineKind::PostgreSQL, theme.metrics);
    EXPECT_DOUBLE_EQ(rects.card.x0, 410);
    EXPECT_DOUBLE_EQ(rects.card.width(), 460);
    check_card(image, rects.card, rects.card.y0 + 78);
    check_chips(image, rects, EngineKind::PostgreSQL);
    ASSERT_EQ(rects.fields.size(), 6u);
    check_ring(image, rects.fields[0].box, true);
    for (std::size_t i = 1; i < rects.fields.size(); ++i) {
        SCOPED_TRACE(std::string(dialog_field_info(rects.fields[i].field).label));
        check_ring(image, rects.fields[i].box, false);
    }
    check_buttons(image, rects.cancel, rects.save);
}

TEST_F(ModalScreenshot, SqliteDialogThroughAutomation)
{
    auto app = start_automated();
    testing::AutomationClient client(socket);
    ASSERT_TRUE(client.connected()) << testing::read_file(app->stderr_path());
    ASSERT_TRUE(performed(client, "db.new-connection"));
    ASSERT_TRUE(performed(client, "db.modal.engine:sqlite"));
    const Image image(take_screenshot(client, dir.path() / "sqlite_dialog.png"));
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(image.width(), 1280);

    const ConnectionDialogRects rects = connection_dialog_rects(window, EngineKind::SQLite, theme.metrics);
    check_card(image, rects.card, rects.card.y0 + 78);
    check_chips(image, rects, EngineKind::SQLite);
    ASSERT_EQ(rects.fields.size(), 2u);
    check_ring(image, rects.fields[0].box, true);
    check_ring(image, rects.fields[1].box, false);
    check_buttons(image, rects.cancel, rects.save);
    // The PostgreSQL card is taller: near its top and bottom edges the window shows around SQLite's card.
    const ConnectionDialogRects server
        = connection_dialog_rects(window, EngineKind::PostgreSQL, theme.metrics);
    for (const double y : {server.card.y0 + 8, server.card.y1 - 8}) {
        EXPECT_GT(distance(image.at(server.card.x0 + 6, y), vorn_ui::chrome::shell::panel_ground(theme)), 3)
            << y;
    }

    // The focus follows Tab: the file path gets the ring.
    ASSERT_EQ(client.request(json {{"cmd", "key"}, {"key", "Tab"}}).value("ok", false), true);
    const Image tabbed(take_screenshot(client, dir.path() / "sqlite_dialog_tab.png"));
    ASSERT_TRUE(tabbed.ok());
    check_ring(tabbed, rects.fields[0].box, false);
    check_ring(tabbed, rects.fields[1].box, true);

    // Control+K reaches the dialog, not the command palette; once the dialog is gone it opens the palette.
    const json control_k {{"cmd", "key"}, {"key", "k"}, {"modifiers", {"control"}}};
    ASSERT_EQ(client.request(control_k).value("ok", false), true);
    const json with_dialog = client.request(json {{"cmd", "tree"}})["tree"];
    EXPECT_FALSE(tree_has(with_dialog, "vorn.palette"));
    EXPECT_TRUE(tree_has(with_dialog, "db.modal.save"));
    ASSERT_EQ(client.request(json {{"cmd", "key"}, {"key", "Escape"}}).value("ok", false), true);
    ASSERT_EQ(client.request(control_k).value("ok", false), true);
    const json without_dialog = client.request(json {{"cmd", "tree"}})["tree"];
    EXPECT_TRUE(tree_has(without_dialog, "vorn.palette"));
    EXPECT_FALSE(tree_has(without_dialog, "db.modal.save"));

    EXPECT_EQ(client.request(json {{"cmd", "quit"}})["ok"], true);
    EXPECT_EQ(app->wait(20.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
}

TEST_F(ModalScreenshot, PasswordPromptForAServerThatWantsOne)
{
    const char* host = std::getenv("DB_CLIENT_TEST_PG_HOST");
    const char* port = std::getenv("DB_CLIENT_TEST_PG_PORT");
    const char* user = std::getenv("DB_CLIENT_TEST_PG_USER");
    const char* database = std::getenv("DB_CLIENT_TEST_PG_DATABASE");
    if (host == nullptr || port == nullptr || user == nullptr || database == nullptr) {
        GTEST_SKIP() << "the PostgreSQL test server is not configured (scripts/test-servers env)";
    }
    auto app = start_automated();
    testing::AutomationClient client(socket);
    ASSERT_TRUE(client.connected()) << testing::read_file(app->stderr_path());
    ASSERT_NO_FATAL_FAILURE(testing::add_connection_through_dialog(client, "",
        {{"name", "Needs a password"}, {"host", host}, {"port", port}, {"database", database},
            {"user", user}}));

    // The server asks for the password this process does not have: the prompt comes up.
    bool prompt = false;
    for (int i = 0; i < 200 && !prompt; ++i) {
        client.request(json {{"cmd", "settle"}, {"timeout_ms", 200}});
        prompt = tree_has(
            client.request(json {{"cmd", "tree"}})["tree"], std::string(PasswordPromptCard::node_id));
    }
    ASSERT_TRUE(prompt) << client.request(json {{"cmd", "state"}}).dump();
    EXPECT_FALSE(performed(client, "db.query.run"));

    const Image image(take_screenshot(client, dir.path() / "password_prompt.png"));
    ASSERT_TRUE(image.ok());
    const PasswordPromptRects rects = password_prompt_rects(window, 0.0);
    EXPECT_DOUBLE_EQ(rects.card.width(), 420);
    check_card(image, rects.card, rects.field.y0 - 20);
    check_ring(image, rects.field, true);
    check_buttons(image, rects.cancel, rects.connect);

    ASSERT_TRUE(performed(client, "db.modal.cancel"));
    EXPECT_FALSE(
        tree_has(client.request(json {{"cmd", "tree"}})["tree"], std::string(PasswordPromptCard::node_id)));
    EXPECT_EQ(client.request(json {{"cmd", "quit"}})["ok"], true);
    EXPECT_EQ(app->wait(20.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
}

} // namespace
} // namespace db_client
