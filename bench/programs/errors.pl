% Errors raised by built-ins and caught at once, in a loop: an instantiation error from
% atom_length/2, a type error from atom_length/2 and an evaluation error from is/2.
loop(0) :- !.
loop(N) :-
    catch(atom_length(_, _), error(E1, _), true), E1 == instantiation_error,
    catch(atom_length(N, _), error(E2, _), true), E2 = type_error(atom, N),
    catch(_ is N / 0, error(E3, _), true), E3 == evaluation_error(zero_divisor),
    N1 is N - 1, loop(N1).
run :- loop(500000).
