:- catch(read(_), _, true).
:- get_char(_).
