:- open(o, write, S), set_output(S), write(hidden), current_output(C), set_output(user_output), close(S).
:- open(o, read, S), set_input(S), read(X), set_input(user_input), close(S).
:- open(o, append, S), write(S, ' more. '), flush_output(S), close(S, [force(true)]).
