% Solutions collected with findall/3 and ordered with sort/2 and keysort/2, over compound terms.
item(I, K-f(I, g(K), [I])) :- K is (I * 7919) mod 1000.
round :-
    findall(P, (between(1, 5000, I), item(I, P)), Ps), length(Ps, 5000),
    keysort(Ps, Sorted), Sorted = [0-_|_],
    sort(Ps, Set), length(Set, 5000),
    findall(K, member(K-_, Ps), Ks), sort(Ks, Keys), length(Keys, 1000).
loop(0) :- !.
loop(N) :- round, N1 is N - 1, loop(N1).
run :- loop(100).
