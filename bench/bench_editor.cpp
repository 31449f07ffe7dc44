// Typing into the SQL editor holding 10,000 lines: one keystroke (text event, splice into the bound
// document, caret kept visible), at the start or in the middle of the text, bound or not (to tell the
// editor's own share from the document's), and a keystroke with the frame's drawing of the view.

#include <string>

#include <benchmark/benchmark.h>

#include "vorn_ui/canvas.h"
#include "vorn_doc/doc.h"
#include "vorn_ui/widgets/code_editor.h"

namespace {

std::string ten_thousand_lines()
{
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        text += "SELECT name, unit_price FROM tracks WHERE track_id = " + std::to_string(i) + "; -- row\n";
    }
    return text;
}

struct Setup {
    vorn_ui::doc::Document document;
    vorn_ui::doc::ObjId obj
        = *document.put_object(vorn_ui::doc::ObjId::root(), "sql", vorn_ui::doc::ObjKind::Text);
    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    vorn_ui::InProcessClipboard clipboard;
    vorn_ui::CodeEditor editor
        = vorn_ui::CodeEditor::local().with_language(vorn_ui::EditorLanguage::Sql).with_font_size(13.5);

    Setup(bool at_middle, bool bound)
    {
        (void)document.splice_text(obj, 0, 0, ten_thousand_lines());
        document.commit();
        if (bound) {
            editor.bind_text(document, obj);
        } else {
            editor.set_text(ten_thousand_lines());
        }
        editor.set_rect(vorn_ui::Rect {0, 0, 900, 600});
        editor.set_focused(true);
        vorn_ui::EventContext ctx {text, theme, clipboard};
        editor.handle_event(
            vorn_ui::KeyEvent {vorn_ui::Key::Home, {}, {false, true, false, false}, false}, ctx);
        for (int i = 0; at_middle && i < 5000; ++i) {
            editor.handle_event(vorn_ui::KeyEvent {vorn_ui::Key::Down, {}, {}, false}, ctx);
        }
    }
    void keystroke()
    {
        vorn_ui::EventContext ctx {text, theme, clipboard};
        editor.handle_event(vorn_ui::TextInputEvent {"x"}, ctx);
    }
};

void BM_EditorKeystroke10kLines(benchmark::State& state)
{
    Setup setup(state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state) {
        setup.keystroke();
    }
    benchmark::DoNotOptimize(setup.editor.text().size());
}
BENCHMARK(BM_EditorKeystroke10kLines)
    ->ArgNames({"middle", "bound"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_EditorKeystrokeAndFrame10kLines(benchmark::State& state)
{
    Setup setup(true, true);
    auto canvas = vorn_ui::Canvas::create(vorn_ui::Size {900, 600}, 1.0);
    for (auto _ : state) {
        setup.keystroke();
        vorn_ui::PaintContext paint {setup.text, setup.theme};
        setup.editor.draw(canvas->scene(), paint);
    }
}
BENCHMARK(BM_EditorKeystrokeAndFrame10kLines)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
