% A ball thrown and caught at once, in a loop: catch/3 and throw/1 without any built-in error.
loop(0) :- !.
loop(N) :- catch(throw(ball(N)), ball(M), true), M == N, N1 is N - 1, loop(N1).
run :- loop(2300000).
