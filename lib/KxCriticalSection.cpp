#include "KxCriticalSection.h"

CKxCriticalSection::CKxCriticalSection() { InitializeCriticalSection(&m_cs); }

CKxCriticalSection::~CKxCriticalSection() { DeleteCriticalSection(&m_cs); }

void CKxCriticalSection::Lock() { EnterCriticalSection(&m_cs); }

void CKxCriticalSection::Unlock() { LeaveCriticalSection(&m_cs); }
