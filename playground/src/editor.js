// The program editor: CodeMirror 6 with Prolog highlighting, line numbers, bracket matching,
// auto-indent and undo. Colours come from the page's style sheet (classes tok-*), so the light and
// dark schemes live in one place.
import { Compartment, EditorState, StateEffect, StateField } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  keymap,
  lineNumbers,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  drawSelection,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { bracketMatching, indentOnInput, indentUnit, syntaxHighlighting, HighlightStyle } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { prolog } from "./prolog-mode.js";

const highlightStyle = HighlightStyle.define([
  { tag: tags.comment, class: "tok-comment" },
  { tag: tags.variableName, class: "tok-variable" },
  { tag: tags.definition(tags.atom), class: "tok-head" },
  { tag: tags.atom, class: "tok-atom" },
  { tag: tags.string, class: "tok-string" },
  { tag: tags.special(tags.string), class: "tok-string" },
  { tag: tags.number, class: "tok-number" },
  { tag: tags.operator, class: "tok-operator" },
  { tag: tags.keyword, class: "tok-keyword" },
  { tag: tags.punctuation, class: "tok-punctuation" },
  { tag: tags.bracket, class: "tok-bracket" },
  { tag: tags.invalid, class: "tok-invalid" },
]);

// Marks the page sets on the text: the clause a load failed at (and the place in it where the
// reader stopped), and a line just inserted. Any change of the text takes them away.
const setMarks = StateEffect.define();
const marks = StateField.define({
  create: () => Decoration.none,
  update(value, transaction) {
    for (const effect of transaction.effects) if (effect.is(setMarks)) return effect.value;
    return transaction.docChanged ? Decoration.none : value;
  },
  provide: (field) => EditorView.decorations.from(field),
});
const errorLine = Decoration.line({ class: "cm-error-line" });
const errorRange = Decoration.mark({ class: "cm-error-range" });
const errorAt = Decoration.mark({ class: "cm-error-at" });
const insertedLine = Decoration.line({ class: "cm-inserted-line" });

// On a narrow screen long lines wrap instead of scrolling sideways.
const narrowScreen = window.matchMedia("(max-width: 600px)");
const wrapping = new Compartment();
const wrappingFor = (narrow) => (narrow ? EditorView.lineWrapping : []);

// Makes the editor inside `parent`. `onChange(text)` follows every change of the text; `onRun()`
// is Ctrl+Enter (Cmd+Enter), which loads the program.
export function createEditor({ parent, text, label, onChange, onRun }) {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        indentUnit.of("    "),
        indentOnInput(),
        bracketMatching(),
        highlightActiveLine(),
        wrapping.of(wrappingFor(narrowScreen.matches)),
        prolog(),
        marks,
        syntaxHighlighting(highlightStyle),
        keymap.of([
          {
            key: "Mod-Enter",
            run: () => {
              onRun();
              return true;
            },
          },
          ...defaultKeymap,
          ...historyKeymap,
        ]),
        EditorView.contentAttributes.of({ "aria-label": label, "aria-multiline": "true", spellcheck: "false" }),
        EditorView.updateListener.of((update) => {
          if (update.docChanged) onChange(update.state.doc.toString());
        }),
      ],
    }),
  });
  narrowScreen.addEventListener("change", (event) => view.dispatch({ effects: wrapping.reconfigure(wrappingFor(event.matches)) }));
  return {
    view,
    getText: () => view.state.doc.toString(),
    // Replaces the whole text as one change, which undo takes back.
    setText(newText) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: newText },
        selection: { anchor: 0 },
        scrollIntoView: true,
      });
    },
    focus: () => view.focus(),
    // Marks the characters from..to (offsets in characters of the text) as where a load failed,
    // `at` (or null) as where the reader stopped inside them, and shows the place.
    markError({ from, to, at }) {
      const doc = view.state.doc;
      const clamp = (offset) => Math.max(0, Math.min(doc.length, offset));
      from = clamp(from);
      to = Math.max(from, clamp(to));
      const ranges = [];
      for (let line = doc.lineAt(from).number; line <= doc.lineAt(to).number; line++) ranges.push(errorLine.range(doc.line(line).from));
      if (to > from) ranges.push(errorRange.range(from, to));
      if (at !== null && at !== undefined) {
        const start = clamp(at);
        const end = Math.min(doc.lineAt(start).to, start + 1);
        if (end > start) ranges.push(errorAt.range(start, end));
      }
      view.dispatch({ effects: [setMarks.of(Decoration.set(ranges, true)), EditorView.scrollIntoView(at ?? from, { y: "center" })] });
    },
    // Marks line `number` (from 1) as just inserted, and shows it.
    markInserted(number) {
      const line = view.state.doc.line(Math.max(1, Math.min(view.state.doc.lines, number)));
      view.dispatch({ effects: [setMarks.of(Decoration.set([insertedLine.range(line.from)])), EditorView.scrollIntoView(line.from, { y: "center" })] });
    },
    clearMarks() {
      view.dispatch({ effects: setMarks.of(Decoration.none) });
    },
  };
}
