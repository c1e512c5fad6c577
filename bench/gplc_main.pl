% The driver linked into each benchmark program by GNU Prolog's native compiler (gplc): the best
% of three runs of run/0, in user CPU seconds, as bench/run.sh prints the others.
:- initialization(main).
main :-
    best(3, 1.0e9, Best),
    format('~4f~n', [Best]),
    halt.
best(0, Best, Best) :- !.
best(N, Sofar, Best) :-
    statistics(user_time, [T0, _]),
    run,
    statistics(user_time, [T1, _]),
    T is (T1 - T0) / 1000,
    Next is min(Sofar, T),
    N1 is N - 1,
    best(N1, Next, Best).
