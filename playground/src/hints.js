// Errors explained to a beginner, in Spanish: one line on what the error means, a hint where a
// name from another Prolog system was used, and "did you mean" for a typo (edit distance over the
// program's procedures and the interpreter's predicates). The interpreter's own text is kept
// beside it by the page.

// Predicates other systems have and this interpreter does not, with what to use instead.
const ELSEWHERE = {
  "writeln/1": "Aquí no existe writeln/1: escribe write(X), nl.",
  "format/1": "Aquí no existe format/1: escribe cada parte con write/1 y el salto de línea con nl/0.",
  "format/2": "Aquí no existe format/2: escribe cada parte con write/1 (o writeq/1) y el salto de línea con nl/0.",
  "format/3": "Aquí no existe format/3: escribe en el stream con write/2 y nl/1.",
  "print/1": "Aquí no existe print/1: usa write/1, o writeq/1 para ver las comillas.",
  "assert/1": "Aquí no existe assert/1: usa assertz/1 (al final) o asserta/1 (al principio).",
  "retract_all/1": "Se escribe retractall/1.",
  "reverse/2": "reverse/2 no viene incluido: defínelo en tu programa (con un acumulador, por ejemplo).",
  "last/2": "last/2 no viene incluido: defínelo en tu programa.",
  "sum_list/2": "sum_list/2 no viene incluido: defínelo en tu programa.",
  "sumlist/2": "sumlist/2 no viene incluido: defínelo en tu programa.",
  "max_list/2": "max_list/2 no viene incluido: defínelo en tu programa.",
  "min_list/2": "min_list/2 no viene incluido: defínelo en tu programa.",
  "numlist/3": "numlist/3 no viene incluido: findall(X, between(Min, Max, X), L) da la misma lista.",
  "msort/2": "msort/2 no viene incluido: sort/2 ordena quitando los repetidos; keysort/2 ordena pares Clave-Valor sin quitarlos.",
  "list_to_set/2": "list_to_set/2 no viene incluido: sort/2 quita los repetidos (y ordena).",
  "delete/3": "delete/3 no viene incluido: select/3 quita un elemento; para quitarlos todos, defínelo en tu programa.",
  "exclude/3": "exclude/3 no viene incluido: defínelo en tu programa, o usa findall/3 con una condición.",
  "include/3": "include/3 no viene incluido: findall(X, (member(X, L), Cond), R) hace lo mismo.",
  "foldl/4": "foldl/4 no viene incluido: defínelo en tu programa.",
  "forall/2": "Aquí no existe forall/2: \\+ (Condición, \\+ Acción) hace lo mismo.",
  "not/1": "Aquí no existe not/1: usa \\+ Objetivo.",
  "tab/1": "Aquí no existe tab/1: escribe los espacios con put_char(' ').",
  "atomic_list_concat/2": "atomic_list_concat/2 no viene incluido: une los átomos con atom_concat/3.",
  "atomic_list_concat/3": "atomic_list_concat/3 no viene incluido: une o separa los átomos con atom_concat/3 y sub_atom/5.",
  "string_concat/3": "Aquí no hay cadenas: usa atom_concat/3.",
  "string_chars/2": "Aquí no hay cadenas: usa atom_chars/2.",
  "string_codes/2": "Aquí no hay cadenas: usa atom_codes/2.",
  "atom_string/2": "Aquí no hay cadenas: los textos son átomos (atom_chars/2, atom_codes/2).",
  "number_string/2": "Aquí no hay cadenas: usa number_codes/2 o number_chars/2.",
  "term_to_atom/2": "term_to_atom/2 no viene incluido: escribe el término con writeq/1.",
  "listing/0": "Aquí no existe listing/0: «Descargar code.pl» trae el programa; clause/2 lee las cláusulas dinámicas.",
  "listing/1": "Aquí no existe listing/1: clause/2 lee las cláusulas de un predicado dinámico.",
};

// The edit distance between two texts (insertions, deletions, substitutions, swaps of two
// neighbours).
export function editDistance(a, b) {
  const x = Array.from(a);
  const y = Array.from(b);
  const d = Array.from({ length: x.length + 1 }, (_, i) => [i, ...Array(y.length).fill(0)]);
  for (let j = 1; j <= y.length; j++) d[0][j] = j;
  for (let i = 1; i <= x.length; i++) {
    for (let j = 1; j <= y.length; j++) {
      const cost = x[i - 1] === y[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && x[i - 1] === y[j - 2] && x[i - 2] === y[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.length][y.length];
}

// The procedure nearest to name/arity among `candidates` ([{ name, arity }]): the same name with
// another number of arguments, else the name nearest by edit distance (at most 1 for names of up
// to 4 characters, 2 for longer ones), the same arity first. Null when none is near enough.
export function nearestPredicate(name, arity, candidates) {
  const others = candidates.filter((c) => !(c.name === name && c.arity === arity));
  const sameName = others.filter((c) => c.name === name);
  if (sameName.length > 0) return sameName.sort((p, q) => Math.abs(p.arity - arity) - Math.abs(q.arity - arity))[0];
  const limit = Array.from(name).length <= 4 ? 1 : 2;
  let best = null;
  for (const c of others) {
    const distance = editDistance(name, c.name) + (c.arity === arity ? 0 : 0.5);
    if (distance <= limit + 0.5 && editDistance(name, c.name) <= limit && (best === null || distance < best.distance)) best = { ...c, distance };
  }
  return best && { name: best.name, arity: best.arity };
}

const TYPES = {
  integer: "un número entero",
  float: "un número con decimales",
  number: "un número",
  atom: "un átomo",
  atomic: "un átomo o un número",
  callable: "un objetivo (un átomo o un término compuesto)",
  compound: "un término compuesto",
  list: "una lista",
  character: "un carácter (un átomo de una letra)",
  variable: "una variable libre",
  evaluable: "una expresión aritmética",
  predicate_indicator: "un indicador Nombre/Aridad",
  boolean: "true o false",
  byte: "un byte (0 a 255)",
  in_byte: "un byte o -1",
  in_character: "un carácter o end_of_file",
};

// The pieces of an error term as the service writes it: error(Formal, Context).
function formalOf(text) {
  const match = /^error\((.*),([^,]*)\)$/s.exec(text);
  return match ? match[1] : null;
}

// What an error of a query means: { summary, hint }; `hint` may be null. `text` is the error
// as the interpreter wrote it ("error(type_error(evaluable,foo/0),is/2)", "EOF", ...).
// `candidates`: the procedures that exist, for "did you mean".
export function explainQueryError(text, candidates = []) {
  const formal = formalOf(text);
  if (formal === null) {
    if (/^EOF$/.test(text)) return { summary: "La consulta está incompleta: falta cerrar un paréntesis, una comilla o el punto final.", hint: null };
    if (/^(unexpected|not enough|operator|invalid|unterminated|illegal)/i.test(text) || /token/.test(text)) {
      return { summary: "La consulta no se puede leer (error de sintaxis): revisa los paréntesis, las comas, las comillas y los operadores.", hint: null };
    }
    if (text === "conversion failed") return { summary: "El servicio solo devuelve átomos, números y listas: un término compuesto, como f(a), no tiene respuesta en modo JSON.", hint: "Desactiva «Respuesta JSON del servicio» para ver cualquier respuesta." };
    return { summary: `La consulta lanzó una excepción que nada capturó: ${text}.`, hint: "throw/1 la lanza; catch/3 la captura." };
  }
  let match;
  if ((match = /^existence_error\(procedure,(.+)\/(\d+)\)$/s.exec(formal))) {
    const [name, arity] = [match[1], Number(match[2])];
    const summary = `El predicado ${name}/${arity} no existe: ni el programa cargado ni Prolog lo definen.`;
    const known = ELSEWHERE[`${name}/${arity}`];
    if (known) return { summary, hint: known };
    const near = nearestPredicate(name, arity, candidates);
    if (near) return { summary, hint: `¿Querías decir ${near.name}/${near.arity}?` };
    return { summary, hint: "¿Está cargado el programa, y escrito el nombre igual que en él?" };
  }
  if ((match = /^existence_error\(source_sink,(.*)\)$/s.exec(formal))) return { summary: `No existe el archivo ${match[1]}.`, hint: "Los archivos son los del intérprete, en memoria: créalos antes con open/4." };
  if (formal === "instantiation_error") return { summary: "Un argumento necesitaba un valor y era una variable libre.", hint: "Da valor a la variable antes de esa llamada, o cambia el orden de los objetivos." };
  if ((match = /^type_error\(evaluable,(.*)\)$/s.exec(formal))) {
    return { summary: `${match[1]} no es una función aritmética: is/2 y las comparaciones (<, =:=...) solo evalúan números y operaciones como + - * /.`, hint: "Para comparar o unificar términos usa = o ==." };
  }
  if ((match = /^type_error\(([a-z_]+),(.*)\)$/s.exec(formal))) {
    return { summary: `Se esperaba ${TYPES[match[1]] ?? match[1]} y llegó ${match[2]}.`, hint: null };
  }
  if ((match = /^evaluation_error\((.*)\)$/.exec(formal))) {
    const what = { zero_divisor: "una división por cero", undefined: "una operación sin valor definido", float_overflow: "un número con decimales demasiado grande", int_overflow: "un entero demasiado grande" }[match[1]];
    return { summary: `La aritmética dio ${what ?? match[1]}.`, hint: null };
  }
  if ((match = /^domain_error\(([a-z_]+),(.*)\)$/s.exec(formal))) return { summary: `${match[2]} está fuera de lo admitido (${match[1]}).`, hint: null };
  if ((match = /^permission_error\(modify,static_procedure,(.*)\)$/s.exec(formal))) {
    return { summary: `${match[1]} es un predicado del programa (estático): las consultas no pueden cambiarlo.`, hint: `Decláralo dinámico en el programa con :- dynamic(${match[1]}).` };
  }
  if (/^permission_error/.test(formal)) return { summary: "Esa operación no está permitida sobre ese objeto.", hint: null };
  if (/^representation_error/.test(formal)) return { summary: "Un valor no se puede representar (un entero demasiado grande, por ejemplo).", hint: null };
  if (/^resource_error\(time_limit\)/.test(formal)) return { summary: "La consulta superó el límite de tiempo (30 s) y se detuvo.", hint: "¿Un bucle sin fin? Prueba la consulta con datos más pequeños." };
  if (/^resource_error\(memory\)/.test(formal)) return { summary: "La consulta agotó la memoria, o su respuesta sería demasiado grande.", hint: "¿Una recursión sin caso base, o una lista que crece sin fin?" };
  if (/^syntax_error/.test(formal)) return { summary: "Un texto leído (read/1, por ejemplo) tiene un error de sintaxis.", hint: null };
  return { summary: "La consulta terminó con un error.", hint: null };
}

// What a failed load's reason means, for each way a compile fails.
export function explainLoadError(text) {
  let match;
  if (text === "EOF") return "El programa termina a mitad de una cláusula: falta el punto final, o cerrar un paréntesis o una comilla.";
  if ((match = /^(.+) is discontiguous$/.exec(text))) {
    return `Las cláusulas de ${match[1]} están separadas por otras: ponlas todas juntas, o declara :- discontiguous(${match[1]}). antes de la primera.`;
  }
  if ((match = /^failed directive: (.*)$/s.exec(text))) return `La directiva :- ${match[1]} falló: el programa no se carga si una directiva falla.`;
  if ((match = /^failed initialization goal: (.*)$/s.exec(text))) return `El objetivo de initialization(${match[1]}) falló.`;
  if (/^error\(instantiation_error/.test(text)) return "Una cláusula tiene una variable por cabeza (o una directiva llama a algo sin valor): la cabeza debe ser un átomo o un término compuesto.";
  if ((match = /^error\(type_error\(callable,(.*)\),[^,]*\)$/s.exec(text))) return `${match[1]} no puede ser la cabeza ni un objetivo de una cláusula: la cabeza y cada objetivo del cuerpo deben ser átomos o términos compuestos.`;
  if ((match = /^error\(existence_error\(source_sink,(.*)\),[^,]*\)$/s.exec(text))) return `No existe el archivo ${match[1]}: el intérprete solo ve sus propios archivos en memoria, y cada carga los vacía.`;
  if (/^error\(existence_error\(procedure,/.test(text)) return "Una directiva llama a un predicado que no existe (todavía): las directivas se ejecutan al leerlas, antes que las cláusulas que vienen después.";
  if (/^error\(/.test(text)) return "Una directiva, o el objetivo de initialization/1, lanzó un error.";
  return "El programa tiene un error de sintaxis en ese lugar: revisa paréntesis, comas, comillas y el punto final de cada cláusula.";
}
