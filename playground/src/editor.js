// The program editor: CodeMirror 6 with Prolog highlighting, line numbers, bracket matching,
// auto-indent and undo. Colours come from the page's style sheet (classes tok-*), so the light and
// dark schemes live in one place.
import { Compartment, EditorState } from "@codemirror/state";
import {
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
  };
}
