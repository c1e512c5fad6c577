% copy_term/2 of a term of about 600 cells with shared variables, in a loop.
make(0, end) :- !.
make(N, t(X, f(X, Y), [a, b, Y], N, T)) :- N1 is N - 1, make(N1, T).
loop(0, _) :- !.
loop(N, T) :- copy_term(T, C), C = t(A, f(B, _), _, 50, _), A == B, A \== T, N1 is N - 1, loop(N1, T).
run :- make(50, T), loop(50000, T).
