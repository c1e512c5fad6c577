% A dynamic database at work, as an application keeps one: keyed facts added at both ends, looked
% up by their first argument, half of them retracted by key, the rest cleared with retractall/1;
% findall/3, bagof/3 and setof/3 over them, with ^ and with grouping by a free variable; a counter
% kept by retract/assert; and a small meta-interpreter reading rule bodies with clause/2.
:- dynamic(fact/3).
:- dynamic(tally/1).
:- dynamic(rule/2).
:- dynamic(anc/2).
:- dynamic(par/2).

fill(N, N) :- !.
fill(I, N) :-
    G is I mod 7,
    (I mod 2 =:= 0 -> assertz(fact(I, G, v(I))) ; asserta(fact(I, G, v(I)))),
    I1 is I + 1,
    fill(I1, N).

lookups(N, N, S, S) :- !.
lookups(I, N, S0, S) :-
    fact(I, _, v(V)), S1 is S0 + V,
    I1 is I + 1,
    lookups(I1, N, S1, S).

drop_odd(I, N) :- I >= N, !.
drop_odd(I, N) :- retract(fact(I, _, _)), I1 is I + 2, drop_odd(I1, N).

bump :- retract(tally(C)), C1 is C + 1, assertz(tally(C1)).
bumps(0) :- !.
bumps(K) :- bump, K1 is K - 1, bumps(K1).

% A meta-interpreter over the dynamic rules anc/2 and par/2.
solve(true) :- !.
solve((A, B)) :- !, solve(A), solve(B).
solve(H) :- clause(H, B), solve(B).

family :-
    retractall(par(_, _)), retractall(anc(_, _)),
    chain(0, 40),
    assertz((anc(X, Y) :- par(X, Y))),
    assertz((anc(X, Z) :- par(X, Y), anc(Y, Z))).
chain(N, N) :- !.
chain(I, N) :- I1 is I + 1, assertz(par(I, I1)), chain(I1, N).

round :-
    retractall(fact(_, _, _)),
    fill(0, 2020),
    lookups(0, 2020, 0, Sum), Sum =:= 2019 * 2020 // 2,
    findall(I, fact(I, 3, _), Threes), length(Threes, 289),
    setof(G-Is, setof(I, V^fact(I, G, V), Is), Groups), length(Groups, 7),
    bagof(I, G^V^fact(I, G, V), All), length(All, 2020),
    findall(G-L, bagof(I, V^fact(I, G, V), L), ByGroup), length(ByGroup, 7),
    drop_odd(1, 2020),
    aggregate_count(Left), Left =:= 1010,
    retractall(fact(_, 0, _)),
    retractall(tally(_)), assertz(tally(0)), bumps(500), tally(500),
    findall(Y, solve(anc(0, Y)), Ys), length(Ys, 40).
aggregate_count(N) :- findall(x, fact(_, _, _), L), length(L, N).

loop(0) :- !.
loop(N) :- round, N1 is N - 1, loop(N1).
run :- family, loop(60).
