// Programs to start from, each with a few queries to try on it.
export const EXAMPLES = [
  {
    id: "familia",
    title: "Relaciones familiares",
    queries: ["abuelo(A, N).", "antepasado(A, lucia).", "hermanos(X, Y).", "madre(elena, H)."],
    text: `% Relaciones familiares: hechos y reglas.
% Carga el programa y prueba las consultas de la derecha.

progenitor(ana, carlos).
progenitor(ana, elena).
progenitor(pedro, carlos).
progenitor(pedro, elena).
progenitor(carlos, lucia).
progenitor(carlos, tomas).
progenitor(elena, mario).

mujer(ana).
mujer(elena).
mujer(lucia).

hombre(pedro).
hombre(carlos).
hombre(tomas).
hombre(mario).

madre(M, H) :- progenitor(M, H), mujer(M).
padre(P, H) :- progenitor(P, H), hombre(P).

abuelo(A, N) :-
    progenitor(A, P),
    progenitor(P, N).

% Hermanos de madre; X @< Y da cada pareja una sola vez.
hermanos(X, Y) :-
    madre(M, X),
    madre(M, Y),
    X @< Y.

antepasado(A, D) :- progenitor(A, D).
antepasado(A, D) :-
    progenitor(A, H),
    antepasado(H, D).
`,
  },
  {
    id: "listas",
    title: "Predicados de listas",
    queries: ["concatenar(X, Y, [1,2,3]).", "invertir([a,b,c], R).", "longitud([a,b,c], N).", "ultimo(U, [uno,dos,tres])."],
    text: `% Predicados sobre listas, escritos desde cero.

% longitud(Lista, N): Lista tiene N elementos.
longitud([], 0).
longitud([_|Resto], N) :-
    longitud(Resto, N0),
    N is N0 + 1.

% concatenar(A, B, AB): AB es A seguida de B; también parte una lista.
concatenar([], L, L).
concatenar([X|Xs], L, [X|Ys]) :-
    concatenar(Xs, L, Ys).

% invertir(Lista, Invertida), con un acumulador.
invertir(L, R) :- invertir(L, [], R).

invertir([], Acc, Acc).
invertir([X|Xs], Acc, R) :-
    invertir(Xs, [X|Acc], R).

% ultimo(X, Lista): X es el último elemento de Lista.
ultimo(X, [X]).
ultimo(X, [_|Resto]) :- ultimo(X, Resto).

% suma(Lista, S): S es la suma de los números de Lista.
suma([], 0).
suma([X|Xs], S) :-
    suma(Xs, S0),
    S is S0 + X.
`,
  },
  {
    id: "gramatica",
    title: "Gramática con phrase/2",
    queries: ["phrase(oracion, [el, gato, mira, la, manzana]).", "phrase(oracion, [la, gato, come]).", "phrase(oracion, Frase).", "phrase(sintagma_nominal, [D, N])."],
    text: `% Una gramática de cláusulas definidas (DCG): reconoce frases sencillas
% y también las genera. El género del determinante y el del nombre concuerdan.

oracion --> sintagma_nominal, sintagma_verbal.

sintagma_nominal --> determinante(G), nombre(G).

sintagma_verbal --> verbo, sintagma_nominal.
sintagma_verbal --> verbo.

determinante(masculino) --> [el].
determinante(femenino) --> [la].

nombre(masculino) --> [gato].
nombre(masculino) --> [pescado].
nombre(femenino) --> [niña].
nombre(femenino) --> [manzana].

verbo --> [come].
verbo --> [mira].
`,
  },
  {
    id: "reinas",
    title: "N reinas",
    queries: ["reinas(4, Filas).", "reinas(6, Filas).", "reinas(8, Filas)."],
    text: `% El problema de las N reinas: colocar N reinas en un tablero de N x N
% sin que ninguna amenace a otra. Filas da la fila de la reina de cada columna.

reinas(N, Filas) :-
    numeros(1, N, Ns),
    colocar(Ns, [], Filas).

% colocar(Libres, Colocadas, Filas): elige una fila libre que no esté
% amenazada por las reinas ya colocadas, y sigue con las demás.
colocar([], Filas, Filas).
colocar(Libres, Colocadas, Filas) :-
    select(F, Libres, Resto),
    segura(F, Colocadas, 1),
    colocar(Resto, [F|Colocadas], Filas).

% segura(F, Colocadas, D): ninguna reina colocada está en la diagonal de F.
segura(_, [], _).
segura(F, [F1|Fs], D) :-
    F =\\= F1 + D,
    F =\\= F1 - D,
    D1 is D + 1,
    segura(F, Fs, D1).

numeros(N, N, [N]) :- !.
numeros(I, N, [I|Is]) :-
    I < N,
    I1 is I + 1,
    numeros(I1, N, Is).
`,
  },
];
