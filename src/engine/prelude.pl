% The library text every interpreter compiles at creation. Its procedures are static; those
% whose names start with '$' are hidden helpers that client programs cannot see.
% A line `%! Template: what it does` stands above the first clause of every other procedure:
% docs/predicates.md is made from these lines (tools/predicate_list.cpp).

% Control.
%! true: succeeds
true.
%! fail: never succeeds
fail :- \+ true.
%! false: never succeeds, as fail
false :- fail.
%! !: cut: drops the alternatives of the clause it stands in and of the goals before it
! .
%! Goal1 , Goal2: Goal1, then Goal2
(A, B) :- call((A, B)).
%! Goal1 ; Goal2: Goal1, or else Goal2; with If -> Then as Goal1, if-then-else
(A ; B) :- call((A ; B)).
%! If -> Then: Then for the first solution of If; fails when If fails
(A -> B) :- call((A -> B)).
%! once(+Goal): the first solution of Goal alone
once(G) :- call(G), !.

% Streams.
%! open(+File, +Mode, -Stream): open/4 with no options
open(File, Mode, Stream) :- open(File, Mode, Stream, []).
%! close(+Stream): closes Stream
close(Stream) :- close(Stream, []).
%! flush_output: writes out what the current output holds back
flush_output :- current_output(S), flush_output(S).
%! at_end_of_stream: the current input has nothing left to read
at_end_of_stream :- current_input(S), at_end_of_stream(S).
%! at_end_of_stream(+Stream): Stream has nothing left to read
at_end_of_stream(S) :- '$end_of_stream'(S, E), E \== not.

% Characters, codes and bytes.
%! get_char(?Char): reads the next character of the current input; end_of_file at its end
get_char(C) :- current_input(S), get_char(S, C).
%! get_code(?Code): reads the code of the next character of the current input; -1 at its end
get_code(C) :- current_input(S), get_code(S, C).
%! get_code(+Stream, ?Code): reads the code of the next character of Stream; -1 at its end
get_code(S, C) :- '$in_code_check'(C, get_code/2), get_char(S, Ch), '$char_to_code'(Ch, C).
%! peek_char(?Char): the next character of the current input, left unread
peek_char(C) :- current_input(S), peek_char(S, C).
%! peek_code(?Code): the code of the next character of the current input, left unread; -1 at its end
peek_code(C) :- current_input(S), peek_code(S, C).
%! peek_code(+Stream, ?Code): the code of the next character of Stream, left unread; -1 at its end
peek_code(S, C) :- '$in_code_check'(C, peek_code/2), peek_char(S, Ch), '$char_to_code'(Ch, C).
%! put_char(+Char): writes the character Char to the current output
put_char(C) :- current_output(S), put_char(S, C).
%! put_code(+Code): writes the character of code Code to the current output
put_code(C) :- current_output(S), put_code(S, C).
%! put_code(+Stream, +Code): writes the character of code Code to Stream
put_code(S, C) :- '$code_check'(C, put_code/2), char_code(Ch, C), put_char(S, Ch).
%! nl: writes a line feed to the current output
nl :- current_output(S), nl(S).
%! nl(+Stream): writes a line feed to Stream
nl(S) :- put_char(S, '\n').
%! get_byte(?Byte): reads the next byte of the current input, a binary stream; -1 at its end
get_byte(B) :- current_input(S), get_byte(S, B).
%! peek_byte(?Byte): the next byte of the current input, a binary stream, left unread
peek_byte(B) :- current_input(S), peek_byte(S, B).
%! put_byte(+Byte): writes the byte Byte to the current output, a binary stream
put_byte(B) :- current_output(S), put_byte(S, B).

'$in_code_check'(C, _) :- var(C), !.
'$in_code_check'(C, Where) :- integer(C), !,
    ( C =:= -1 -> true
    ; '$is_code'(C) -> true
    ; throw(error(representation_error(in_character_code), Where))
    ).
'$in_code_check'(C, Where) :- throw(error(type_error(integer, C), Where)).
'$code_check'(C, Where) :- var(C), !, throw(error(instantiation_error, Where)).
'$code_check'(C, Where) :- integer(C), !,
    ( '$is_code'(C) -> true ; throw(error(representation_error(character_code), Where)) ).
'$code_check'(C, Where) :- throw(error(type_error(integer, C), Where)).
'$is_code'(C) :- C >= 1, C =< 1114111, ( C < 55296 -> true ; C > 57343 ).
'$char_to_code'(end_of_file, C) :- !, C = -1.
'$char_to_code'(Ch, C) :- char_code(Ch, C).

% Terms.
%! read_term(?Term, +Options): read_term/3 on the current input
read_term(T, Options) :- current_input(S), read_term(S, T, Options).
%! read(?Term): reads the next term of the current input; end_of_file at its end
read(T) :- current_input(S), read_term(S, T, []).
%! read(+Stream, ?Term): reads the next term of Stream; end_of_file at its end
read(S, T) :- read_term(S, T, []).
%! write_term(@Term, +Options): write_term/3 on the current output
write_term(T, Options) :- current_output(S), write_term(S, T, Options).
%! write(@Term): writes Term to the current output, operators applied, atoms unquoted, '$VAR'(N) as a variable name
write(T) :- current_output(S), write_term(S, T, [numbervars(true)]).
%! write(+Stream, @Term): writes Term to Stream as write/1 does
write(S, T) :- write_term(S, T, [numbervars(true)]).
%! writeq(@Term): writes Term to the current output with atoms quoted where needed, so that it reads back
writeq(T) :- current_output(S), write_term(S, T, [quoted(true), numbervars(true)]).
%! writeq(+Stream, @Term): writes Term to Stream as writeq/1 does
writeq(S, T) :- write_term(S, T, [quoted(true), numbervars(true)]).
%! write_canonical(@Term): writes Term to the current output quoted and without operators
write_canonical(T) :- current_output(S), write_term(S, T, [quoted(true), ignore_ops(true)]).
%! write_canonical(+Stream, @Term): writes Term to Stream as write_canonical/1 does
write_canonical(S, T) :- write_term(S, T, [quoted(true), ignore_ops(true)]).

% System and loading.
%! halt: ends the whole service process at once, with exit status 0; no reply is sent
halt :- halt(0).
%! [File|Files]: as a goal, consults each file of the list
[File|Files] :- consult([File|Files]).

% Grammar rules.
%! phrase(+Body, ?List): List is parsed by the grammar rule body Body, with nothing left
phrase(G, L) :- phrase(G, L, []).

% Lists.
%! member(?Element, ?List): Element is an element of List; enumerates them in order
member(X, [Y|Ys]) :- '$member'(Ys, X, Y).
'$member'(_, X, X).
'$member'([Y|Ys], X, _) :- '$member'(Ys, X, Y).

%! select(?Element, ?List, ?Rest): Rest is List without one occurrence of Element; enumerates them
select(X, [X|T], T).
select(X, [H|T], [H|R]) :- select(X, T, R).

%! maplist(+Goal, ?List): Goal holds for every element of List
maplist(_, []).
maplist(G, [A|As]) :- call(G, A), maplist(G, As).
%! maplist(+Goal, ?List1, ?List2): Goal holds for each pair of elements at the same place in the lists
maplist(_, [], []).
maplist(G, [A|As], [B|Bs]) :- call(G, A, B), maplist(G, As, Bs).
%! maplist(+Goal, ?List1, ?List2, ?List3): Goal holds for the elements at each place of the lists
maplist(_, [], [], []).
maplist(G, [A|As], [B|Bs], [C|Cs]) :- call(G, A, B, C), maplist(G, As, Bs, Cs).
%! maplist(+Goal, ?List1, ?List2, ?List3, ?List4): Goal holds for the elements at each place of the lists
maplist(_, [], [], [], []).
maplist(G, [A|As], [B|Bs], [C|Cs], [D|Ds]) :- call(G, A, B, C, D), maplist(G, As, Bs, Cs, Ds).
%! maplist(+Goal, ?List1, ?List2, ?List3, ?List4, ?List5): Goal holds for the elements at each place of the lists
maplist(_, [], [], [], [], []).
maplist(G, [A|As], [B|Bs], [C|Cs], [D|Ds], [E|Es]) :- call(G, A, B, C, D, E), maplist(G, As, Bs, Cs, Ds, Es).
%! maplist(+Goal, ?List1, ?List2, ?List3, ?List4, ?List5, ?List6): Goal holds for the elements at each place of the lists
maplist(_, [], [], [], [], [], []).
maplist(G, [A|As], [B|Bs], [C|Cs], [D|Ds], [E|Es], [F|Fs]) :-
    call(G, A, B, C, D, E, F), maplist(G, As, Bs, Cs, Ds, Es, Fs).
%! maplist(+Goal, ?List1, ?List2, ?List3, ?List4, ?List5, ?List6, ?List7): Goal holds for the elements at each place of the lists
maplist(_, [], [], [], [], [], [], []).
maplist(G, [A|As], [B|Bs], [C|Cs], [D|Ds], [E|Es], [F|Fs], [H|Hs]) :-
    call(G, A, B, C, D, E, F, H), maplist(G, As, Bs, Cs, Ds, Es, Fs, Hs).

% Procedures below are presented as natives: current_predicate/1 does not list them.

%! append(?List1, ?List2, ?List12): List12 is List1 followed by List2; enumerates the splits of List12
append([], L, L).
append([H|T], L, [H|R]) :- append(T, L, R).

%! length(?List, ?Length): List has Length elements; enumerates longer lists when both are open
length(List, N) :- var(N), !, '$skip_list'(List, N0, Tail),
    ( Tail == [] -> N = N0
    ; var(Tail) -> '$length_enumerate'(Tail, N0, N)
    ).
length(List, N) :- integer(N), !,
    ( N >= 0 -> '$skip_list'(List, N0, Tail),
        ( Tail == [] -> N = N0
        ; var(Tail) -> N0 =< N, M is N - N0, '$make_list'(M, Tail)
        )
    ; throw(error(domain_error(not_less_than_zero, N), length/2))
    ).
length(_, N) :- throw(error(type_error(integer, N), length/2)).
'$length_enumerate'(Tail, N0, N) :- '$nat'(0, M), '$make_list'(M, Tail), N is N0 + M.
'$nat'(N, N).
'$nat'(N0, N) :- N1 is N0 + 1, '$nat'(N1, N).

%! nth0(?Index, ?List, ?Element): Element is at Index of List, counting from 0; enumerates them
nth0(I, L, E) :- integer(I), !, I >= 0, '$nth'(I, L, E).
nth0(I, L, E) :- var(I), !, '$nth_enumerate'(L, E, 0, I).
nth0(I, _, _) :- throw(error(type_error(integer, I), nth0/3)).
%! nth1(?Index, ?List, ?Element): Element is at Index of List, counting from 1; enumerates them
nth1(I, L, E) :- integer(I), !, I >= 1, I0 is I - 1, '$nth'(I0, L, E).
nth1(I, L, E) :- var(I), !, '$nth_enumerate'(L, E, 1, I).
nth1(I, _, _) :- throw(error(type_error(integer, I), nth1/3)).
'$nth'(0, [E|_], E) :- !.
'$nth'(I, [_|T], E) :- I1 is I - 1, '$nth'(I1, T, E).
'$nth_enumerate'([E|_], E, B, B).
'$nth_enumerate'([_|T], E, B0, B) :- B1 is B0 + 1, '$nth_enumerate'(T, E, B1, B).

%! call_nth(+Goal, ?N): the N-th solution of Goal; counts the solutions when N is unbound
call_nth(G, N) :- integer(N), !,
    ( N > 0 -> '$counter'(C), '$call'(G), '$counter_inc'(C, N1), N1 =:= N, !
    ; N =:= 0 -> fail
    ; throw(error(domain_error(not_less_than_zero, N), call_nth/2))
    ).
call_nth(G, N) :- var(N), !, '$counter'(C), '$call'(G), '$counter_inc'(C, N).
call_nth(_, N) :- throw(error(type_error(integer, N), call_nth/2)).

%! bagof(?Template, +Goal, ?Bag): Bag holds Template for each solution of Goal, one bag per binding of its free variables (Var^Goal binds none); fails with no solution
bagof(T, G, L) :- '$bagof'(T, G, L).
'$bagof'(T, G, L) :- '$free_variables'(T, G, Goal, W), '$goal_check'(Goal),
    ( W == [] -> '$findall'(T, Goal, L0), L0 \== [], L = L0
    ; '$findall'(W-T, Goal, Pairs), Pairs \== [], '$bagof_groups'(Pairs, W, L)
    ).
'$bagof_groups'(Pairs, W, L) :- keysort(Pairs, Sorted),
    ( '$ground_keys'(Sorted) -> Ground = true ; Ground = false ),
    '$bagof_pick'(Sorted, Ground, W, L).
'$ground_keys'([]).
'$ground_keys'([W-_|Rest]) :- ground(W), '$ground_keys'(Rest).
'$bagof_pick'([W1-T1|Rest], Ground, W, L) :- '$bagof_bag'(Ground, Rest, W1, Ts, Others),
    ( W = W1, L = [T1|Ts]
    ; Others \== [], '$bagof_pick'(Others, Ground, W, L)
    ).
% Ground witnesses are variants only when equal, and sorted equal keys are adjacent: each bag is a
% run of the sorted pairs, found in one pass. Others are found by a variant scan of the rest.
'$bagof_bag'(true, Rest, W1, Ts, Others) :- '$bagof_run'(Rest, W1, Ts, Others).
'$bagof_bag'(false, Rest, W1, Ts, Others) :- '$bagof_split'(Rest, W1, Ts, Others).
'$bagof_run'([W-T|Rest], W1, [T|Ts], Others) :- W == W1, !, '$bagof_run'(Rest, W1, Ts, Others).
'$bagof_run'(Others, _, [], Others).
'$bagof_split'([], _, [], []).
'$bagof_split'([W-T|Rest], W1, Ts, Others) :-
    ( '$variant'(W, W1) -> W = W1, Ts = [T|Ts1], Others = Others1
    ; Ts = Ts1, Others = [W-T|Others1]
    ),
    '$bagof_split'(Rest, W1, Ts1, Others1).
'$variant'(A, B) :- subsumes_term(A, B), subsumes_term(B, A).
%! setof(?Template, +Goal, ?Set): as bagof/3, with each bag sorted and without duplicates
setof(T, G, S) :- '$bagof'(T, G, L), sort(L, S).

%! phrase(+Body, ?List, ?Rest): List is parsed by the grammar rule body Body, with Rest left
phrase(G, L, R) :- '$phrase_check'(G, L, R), '$dcg_body'(G, S0, S, Goal), S0 = L, S = R, '$call'(Goal).
'$phrase_check'(G, L, R) :-
    ( var(G) -> throw(error(instantiation_error, phrase/3)) ; true ),
    ( callable(G) -> true ; throw(error(type_error(callable, G), phrase/3)) ),
    '$list_check'(L, phrase/3), '$list_check'(R, phrase/3).
'$list_check'(L, Where) :-
    ( '$skip_list'(L, _, T), ( var(T) -> true ; T == [] ) -> true
    ; throw(error(type_error(list, L), Where))
    ).

%! expand_term(+Term, ?Expanded): Expanded is Term as a clause: a grammar rule translated, or term_expansion/2 applied
expand_term(T, X) :- '$has_term_expansion', term_expansion(T, X0), !, X = X0.
expand_term(T, X) :- '$dcg_rule'(T, X0), !, X = X0.
expand_term(T, T).
