:- open(f, write, S), write(S, 'foo(X, "y"). bar :- baz.\n'), put_char(S, a), nl(S), close(S).
:- open(f, read, S), read_term(S, T, [variable_names(V)]), read(S, U), get_char(S, C), peek_char(S, D), close(S), write(T-V-U-C-D), nl.
:- open(f, read, S, [alias(in)]), stream_property(S, position(P)), read(in, _), set_stream_position(in, P), read(in, X), close(in).
:- open(g, write, S, [type(binary)]), put_byte(S, 255), put_byte(S, 0), close(S), open(g, read, R, [type(binary)]), get_byte(R, B), peek_byte(R, C), close(R).
