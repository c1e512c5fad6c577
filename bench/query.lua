-- wrk: every request is POST /query with the body given in the QUERY_BODY environment variable,
-- by default the trivial query true.
wrk.method = "POST"
wrk.body = os.getenv("QUERY_BODY") or '{"query": "true."}'
wrk.headers["Content-Type"] = "application/json"
