/* A PAM password module for the tests: it plays one of a few scripted exchanges with
 * the application's conversation and writes what it saw, line by line, to the file
 * named by MG_PAM_RECORD, so a test can check the answers and that pam_end ran.
 * MG_PAM_SCRIPT selects the exchange:
 *   confirm  info + new password (echo off), then error + echo-on + retype (echo off);
 *            succeeds only when both hidden answers match and the others are empty
 *   refuse   asks once, then refuses with PAM_AUTHTOK_ERR
 *   silent   calls the conversation with no message at all and returns its result
 */
#define PAM_SM_PASSWORD
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void record(const char* format, ...) {
    const char* path = getenv("MG_PAM_RECORD");
    if (path == NULL) return;
    FILE* f = fopen(path, "a");
    if (f == NULL) return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static void end_of_transaction(pam_handle_t* pamh, void* data, int error_status) {
    (void)pamh;
    (void)data;
    record("end status=%d", error_status);
}

static const char* style_name(int style) {
    switch (style) {
        case PAM_PROMPT_ECHO_OFF:
            return "echo-off";
        case PAM_PROMPT_ECHO_ON:
            return "echo-on";
        case PAM_ERROR_MSG:
            return "error";
        case PAM_TEXT_INFO:
            return "info";
        default:
            return "other";
    }
}

/* Sends the messages in one conversation call; records and returns the answers. */
static int converse(pam_handle_t* pamh, const struct pam_message* messages, int count,
                    struct pam_response** answers) {
    const struct pam_conv* conv = NULL;
    int rc = pam_get_item(pamh, PAM_CONV, (const void**)&conv);
    if (rc != PAM_SUCCESS || conv == NULL) return PAM_CONV_ERR;
    const struct pam_message* pointers[8];
    for (int i = 0; i < count; ++i) pointers[i] = &messages[i];
    *answers = NULL;
    rc = conv->conv(count, pointers, answers, conv->appdata_ptr);
    record("conv count=%d rc=%d", count, rc);
    if (rc != PAM_SUCCESS) return rc;
    for (int i = 0; i < count; ++i) {
        const char* text = (*answers)[i].resp;
        record("answer %s retcode=%d %s%s", style_name(messages[i].msg_style),
               (*answers)[i].resp_retcode, text == NULL ? "null" : "text=", text ? text : "");
    }
    return PAM_SUCCESS;
}

static void release(struct pam_response* answers, int count) {
    if (answers == NULL) return;
    for (int i = 0; i < count; ++i) free(answers[i].resp);
    free(answers);
}

static int confirm(pam_handle_t* pamh, const char* user) {
    const struct pam_message first[] = {
        {PAM_TEXT_INFO, "Changing password"},
        {PAM_PROMPT_ECHO_OFF, "New password: "},
    };
    const struct pam_message second[] = {
        {PAM_ERROR_MSG, "Weak password, using it anyway"},
        {PAM_PROMPT_ECHO_ON, "Your name: "},
        {PAM_PROMPT_ECHO_OFF, "Retype new password: "},
    };
    struct pam_response* a = NULL;
    struct pam_response* b = NULL;
    int rc = converse(pamh, first, 2, &a);
    if (rc == PAM_SUCCESS) rc = converse(pamh, second, 3, &b);
    if (rc == PAM_SUCCESS) {
        const int consistent = a[0].resp && strcmp(a[0].resp, "") == 0 && a[1].resp && b[0].resp &&
                               strcmp(b[0].resp, "") == 0 && b[1].resp &&
                               strcmp(b[1].resp, "") == 0 && b[2].resp &&
                               strcmp(a[1].resp, b[2].resp) == 0;
        if (consistent) {
            record("set user=%s password=%s", user, a[1].resp);
        } else {
            rc = PAM_AUTHTOK_ERR;
        }
    }
    release(a, 2);
    release(b, 3);
    return rc;
}

static int refuse(pam_handle_t* pamh) {
    const struct pam_message ask[] = {{PAM_PROMPT_ECHO_OFF, "New password: "}};
    struct pam_response* a = NULL;
    const int rc = converse(pamh, ask, 1, &a);
    release(a, 1);
    return rc == PAM_SUCCESS ? PAM_AUTHTOK_ERR : rc;
}

static int silent(pam_handle_t* pamh) {
    struct pam_response* a = NULL;
    const int rc = converse(pamh, NULL, 0, &a);
    record("silent answers=%s", a == NULL ? "none" : "some");
    release(a, 0);
    return rc;
}

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t* pamh, int flags, int argc, const char** argv) {
    (void)argc;
    (void)argv;
    const char* user = NULL;
    if (pam_get_item(pamh, PAM_USER, (const void**)&user) != PAM_SUCCESS || user == NULL) {
        return PAM_USER_UNKNOWN;
    }
    if (flags & PAM_PRELIM_CHECK) {
        record("prelim user=%s silent=%d expired-only=%d", user, (flags & PAM_SILENT) != 0,
               (flags & PAM_CHANGE_EXPIRED_AUTHTOK) != 0);
        /* The cleanup runs from pam_end: it proves the transaction was closed. */
        static int marker;
        return pam_set_data(pamh, "mg-scripted-end", &marker, end_of_transaction);
    }
    const char* script = getenv("MG_PAM_SCRIPT");
    record("update script=%s", script ? script : "(none)");
    if (script == NULL) return PAM_SYSTEM_ERR;
    if (strcmp(script, "confirm") == 0) return confirm(pamh, user);
    if (strcmp(script, "refuse") == 0) return refuse(pamh);
    if (strcmp(script, "silent") == 0) return silent(pamh);
    return PAM_SYSTEM_ERR;
}
