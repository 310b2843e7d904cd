"use client";

import * as React from "react";
import { hostedBackend } from "./hosted";

export interface SessionEmail {
  /** false until the session has been read */
  read: boolean;
  email: string | null;
}

/** The signed-in user's e-mail address, read from the session when the page is shown. */
export function useSessionEmail(): SessionEmail {
  const [state, setState] = React.useState<SessionEmail>({ read: false, email: null });
  React.useEffect(() => {
    let live = true;
    hostedBackend.auth
      .getSession()
      .then(({ data }) => {
        if (live) setState({ read: true, email: data.session?.user.email ?? null });
      })
      .catch((error: unknown) => {
        console.error("Error reading the session:", error);
        if (live) setState({ read: true, email: null });
      });
    return () => {
      live = false;
    };
  }, []);
  return state;
}
