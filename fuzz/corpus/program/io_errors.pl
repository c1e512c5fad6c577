:- catch(open(nofile, read, _), E, (print_message(error, E))).
:- catch(get_char(user_output, _), E, true).
:- catch(put_byte(user_output, 300), E, true).
:- catch(close(foo), E, true).
:- catch(set_input(_), E, true).
:- open(h, write, S), close(S), catch(write(S, x), E, true).
:- open(e, write, S), close(S), open(e, read, R), get_char(R, C), get_char(R, D), catch(get_char(R, _), Err, true), close(R).
