#!/bin/sh
# The echo of run.sh's second demo computer: sends back every line it gets, with "ID: " before it, so that a client
# sees which computer it reached.   named-echo.sh ID
exec sed -u "s/^/$1: /"
